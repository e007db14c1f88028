/*
 * pam_example_listfile: grants authentication to the users listed in a
 * key file, and refuses everyone else.
 *
 * Shows the module utilities at work: the user name comes from
 * pam_get_user, the decision from pam_modutil_search_key. Arguments:
 *   file=<path>   the key file (required); a line "<user> allow" grants.
 * Lines are "key value" pairs; '#' starts a comment; keys ignore case.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_modules.h>
#include <security/pam_modutil.h>

static const char *option_value(int argc, const char **argv, const char *name)
{
    size_t len = strlen(name);
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') {
            return argv[i] + len + 1;
        }
    }
    return NULL;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    const char *file = option_value(argc, argv, "file");
    if (file == NULL) {
        pam_syslog(pamh, LOG_ERR, "no file= argument");
        return PAM_SERVICE_ERR;
    }
    const char *user = NULL;
    int result = pam_get_user(pamh, &user, NULL);
    if (result != PAM_SUCCESS) {
        return result;
    }
    char *verdict = pam_modutil_search_key(pamh, file, user);
    int granted = verdict != NULL && strcmp(verdict, "allow") == 0;
    free(verdict);
    return granted ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    /* Nothing to establish: authentication alone decides. */
    return PAM_SUCCESS;
}
