/*
 * pam_example_deny: refuses every request and says why in the system log.
 *
 * Shows how a module logs through pam_syslog (the line gets the
 * "module(service:operation):" prefix) and how it reads its arguments:
 * "code=<n>" picks the failure to return (default PAM_AUTH_ERR).
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_modules.h>

static int failure_code(int argc, const char **argv)
{
    int code = PAM_AUTH_ERR;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "code=", 5) == 0) {
            char *end = NULL;
            long value = strtol(argv[i] + 5, &end, 10);
            /* Never let a typo turn the refusal into a success. */
            if (*end == '\0' && value > PAM_SUCCESS && value < PAM_RESULT_COUNT) {
                code = (int)value;
            }
        }
    }
    return code;
}

static int deny(pam_handle_t *pamh, int argc, const char **argv)
{
    const void *user = NULL;
    if (pam_get_item(pamh, PAM_USER, &user) != PAM_SUCCESS || user == NULL) {
        user = "(unknown)";
    }
    pam_syslog(pamh, LOG_NOTICE, "refusing %s", (const char *)user);
    return failure_code(argc, argv);
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return deny(pamh, argc, argv);
}
