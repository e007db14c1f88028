/* A minimal PAM module in plain C99: accepts a user whose name is given by
 * its "user=" argument. Compiled, not loaded. */
#include <security/pam_modules.h>
#include <security/pam_modutil.h>
#include <security/pam_ext.h>

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

/* Accepts the user whose name equals the module's "user=" argument and refuses others, keeping an
   int in the handle as module data along the way. The first pam_sm_authenticate call of a
   transaction stores the int, and later calls find it under the same name. The library calls
   free_counter when it drops the item, so the module does not free a stored int itself. */
static void free_counter(pam_handle_t *pamh, void *data, int error_status)
{
    (void)pamh;
    (void)error_status;
    free(data);
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const char *user = NULL;
    const char *wanted = NULL;
    const void *seen = NULL;
    struct passwd *pw;
    int *counter;
    int i;

    for (i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "user=", 5) == 0) {
            /* Steps over the 5 characters of "user=", so "user=ann" gives "ann". When the argument
               is repeated, the last one counts. */
            wanted = argv[i] + 5;
        }
    }
    if (pam_get_user(pamh, &user, NULL) != PAM_SUCCESS || user == NULL) {
        return PAM_USER_UNKNOWN;
    }
    if (pam_get_data(pamh, "c_module_calls", &seen) != PAM_SUCCESS) {
        counter = malloc(sizeof *counter);
        if (counter == NULL) {
            return PAM_BUF_ERR;
        }
        *counter = 0;
        if (pam_set_data(pamh, "c_module_calls", counter, free_counter) != PAM_SUCCESS) {
            free(counter);
            return PAM_BUF_ERR;
        }
    }
    /* The account entry affects only the log line; the decision below compares names alone. */
    pw = pam_modutil_getpwnam(pamh, user);
    if ((flags & PAM_SILENT) == 0) {
        pam_syslog(pamh, LOG_WARNING, "checking %s (%s)", user, pw != NULL ? "known" : "unknown");
    }
    /* Without a "user=" argument wanted stays null and the result is PAM_AUTH_ERR. */
    return wanted != NULL && strcmp(user, wanted) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_IGNORE;
}
