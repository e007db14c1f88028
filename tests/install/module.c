/* A small module built only from the installed headers and pam.pc.
 * Authentication asks the conversation for a password and succeeds when it
 * equals the "password=" argument; on success it leaves INSTALLTEST=<user>
 * in the handle's environment for the application to see. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <security/pam_modules.h>

static const char *argument(int argc, const char **argv, const char *key)
{
    size_t len = strlen(key);
    int i;
    for (i = 0; i < argc; ++i) {
        if (strncmp(argv[i], key, len) == 0)
            return argv[i] + len;
    }
    return NULL;
}

/* Clears a secret; the volatile store keeps the compiler from dropping it. */
static void wipe(char *secret)
{
    volatile char *p = secret;
    while (*p != '\0')
        *p++ = '\0';
}

/* Asks one hidden prompt; returns the answer (caller frees) or NULL. */
static char *ask_password(pam_handle_t *pamh)
{
    const void *item = NULL;
    const struct pam_conv *conv;
    struct pam_message message = {PAM_PROMPT_ECHO_OFF, "Password: "};
    const struct pam_message *messages[1] = {&message};
    struct pam_response *replies = NULL;
    char *answer;

    if (pam_get_item(pamh, PAM_CONV, &item) != PAM_SUCCESS || item == NULL)
        return NULL;
    conv = item;
    if (conv->conv(1, messages, &replies, conv->appdata_ptr) != PAM_SUCCESS || replies == NULL)
        return NULL;
    answer = replies[0].resp;
    free(replies);
    return answer;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const char *expected = argument(argc, argv, "password=");
    const char *user = NULL;
    char *typed;
    char mark[128];
    int matches;

    (void)flags;
    if (expected == NULL)
        return PAM_SERVICE_ERR;
    if (pam_get_user(pamh, &user, NULL) != PAM_SUCCESS || user == NULL)
        return PAM_USER_UNKNOWN;
    typed = ask_password(pamh);
    if (typed == NULL)
        return PAM_CONV_ERR;
    matches = strcmp(typed, expected) == 0;
    wipe(typed);
    free(typed);
    if (!matches)
        return PAM_AUTH_ERR;
    snprintf(mark, sizeof mark, "INSTALLTEST=%s", user);
    return pam_putenv(pamh, mark) == PAM_SUCCESS ? PAM_SUCCESS : PAM_SYSTEM_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}
