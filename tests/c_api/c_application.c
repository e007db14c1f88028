/* A minimal PAM application in plain C99: starts a transaction, sets an
 * item, authenticates, reports and ends. Compiled, not run. */
#include <security/pam_appl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Answers every prompt with an empty string. Its own conversation, not the
 * tests' shared one: this file shows the interface from plain C. */
static int quiet_conversation(int num_msg, const struct pam_message **msg,
                              struct pam_response **resp, void *appdata_ptr)
{
    struct pam_response *answers;
    int i;
    (void)appdata_ptr;
    /* The count sizes both the allocation and the loop. It is checked before the cast to size_t,
       which would turn -1 into a huge number. */
    if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    /* Zeroed records leave resp null for messages that are not prompts. The array comes from the
       heap because PAM expects the receiver of the responses to free it. */
    answers = calloc((size_t)num_msg, sizeof *answers);
    if (answers == NULL) {
        return PAM_BUF_ERR;
    }
    for (i = 0; i < num_msg; ++i) {
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            answers[i].resp = calloc(1, 1);
        }
    }
    *resp = answers;
    return PAM_SUCCESS;
}

int main(int argc, char **argv)
{
    struct pam_conv conversation = {quiet_conversation, NULL};
    pam_handle_t *pamh = NULL;
    const void *service = NULL;
    char **env;
    int status;

    status = pam_start(argc > 1 ? argv[1] : "other", argc > 2 ? argv[2] : NULL, &conversation,
                       &pamh);
    if (status != PAM_SUCCESS) {
        fprintf(stderr, "%s\n", pam_strerror(pamh, status));
        return 1;
    }
    pam_set_item(pamh, PAM_TTY, "tty1");
    pam_get_item(pamh, PAM_SERVICE, &service);
    pam_fail_delay(pamh, 2000000u);
    pam_putenv(pamh, "LANG=C");
    printf("LANG=%s\n", pam_getenv(pamh, "LANG") != NULL ? pam_getenv(pamh, "LANG") : "");
    env = pam_getenvlist(pamh);
    if (env != NULL) {
        char **e;
        for (e = env; *e != NULL; ++e) {
            /* The list belongs to the caller: each string is wiped up to its terminator and freed,
               and the array goes last because the loop still reads it. */
            memset(*e, 0, strlen(*e));
            free(*e);
        }
        free(env);
    }
    status = pam_authenticate(pamh, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS) {
        /* Runs only after a successful authentication; its result replaces status, so a failure
           here is what gets printed, passed to pam_end and turned into the exit status. */
        status = pam_setcred(pamh, PAM_ESTABLISH_CRED);
    }
    /* The service name is owned by the handle, so it has to be printed before pam_end. */
    printf("%s: %s\n", service != NULL ? (const char *)service : "?", pam_strerror(pamh, status));
    pam_end(pamh, status);
    return status == PAM_SUCCESS ? 0 : 1;
}
