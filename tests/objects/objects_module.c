/* A module built from the stand-alone module-utility objects. Its
 * authentication entry exercises one function of each linked family and
 * answers PAM_SUCCESS, or the code of the first step that went wrong.
 * Arguments: user name, key file, key, expected value, passwd file. */
#include <security/pam_modules.h>
#include <security/pam_modutil.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    if (argc != 5) {
        return PAM_SERVICE_ERR;
    }
    const char *user = argv[0];
    struct passwd *by_name = pam_modutil_getpwnam(pamh, user);
    if (by_name == NULL) {
        return PAM_USER_UNKNOWN;
    }
    struct passwd *by_id = pam_modutil_getpwuid(pamh, by_name->pw_uid);
    if (by_id == NULL || strcmp(by_id->pw_passwd, "*") != 0) {
        return PAM_AUTHINFO_UNAVAIL;
    }
    if (pam_modutil_getgrgid(pamh, by_name->pw_gid) != NULL ||
        pam_modutil_getgrnam(pamh, user) == NULL ||
        pam_modutil_user_in_group_uid_nam(pamh, by_name->pw_uid, user) != 1) {
        return PAM_PERM_DENIED;
    }
    char *value = pam_modutil_search_key(pamh, argv[1], argv[2]);
    int same = value != NULL && strcmp(value, argv[3]) == 0;
    free(value);
    if (!same) {
        return PAM_CRED_ERR;
    }
    if (pam_modutil_check_user_in_passwd(pamh, user, argv[4]) != PAM_SUCCESS) {
        return PAM_ACCT_EXPIRED;
    }
    int ends[2];
    char echo[5] = {0};
    if (pipe(ends) != 0) {
        return PAM_SYSTEM_ERR;
    }
    int wrote = pam_modutil_write(ends[1], "ping", 4);
    close(ends[1]);
    int got = pam_modutil_read(ends[0], echo, sizeof echo);
    close(ends[0]);
    if (wrote != 4 || got != 4 || strcmp(echo, "ping") != 0) {
        return PAM_ABORT;
    }
    return PAM_SUCCESS;
}

/* The sanitiser, for a child process of the test. */
int objects_module_sanitize(pam_handle_t *pamh)
{
    return pam_modutil_sanitize_helper_fds(pamh, PAM_MODUTIL_PIPE_FD, PAM_MODUTIL_NULL_FD,
                                           PAM_MODUTIL_NULL_FD);
}
