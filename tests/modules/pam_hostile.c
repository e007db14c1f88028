/*
 * pam_hostile: a test module that misbehaves in ways a module legally can,
 * for the tests of hostile use of a handle.
 *
 * Arguments (any order):
 *   result=<int>  every entry function returns this integer as it is, even
 *                 when it is no result code at all (-1, 1000, -2147483648)
 *   record=<int>  the same for the two functions whose results set
 *                 credentials and close session replay (pam_sm_authenticate,
 *                 pam_sm_open_session), overriding result= there
 *   set_service=<name>
 *                 every call sets PAM_SERVICE to <name> (as a module may)
 *   keep_data     every call stores data under "pam_hostile" with a
 *                 clean-up function that lives in this module; the
 *                 clean-up logs "pam_hostile: clean-up <status>" at LOG_ERR
 * Without result=, every function returns PAM_SUCCESS.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_modules.h>

static int kept_marker;

static void clean_up(pam_handle_t *pamh, void *data, int status)
{
    (void)data;
    pam_syslog(pamh, LOG_ERR, "pam_hostile: clean-up %d", status);
}

static int run(pam_handle_t *pamh, int recording, int argc, const char **argv)
{
    int result = PAM_SUCCESS;
    int recorded = 0;
    int record_set = 0;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "result=", 7) == 0) {
            result = (int)strtol(argv[i] + 7, NULL, 10);
        } else if (strncmp(argv[i], "record=", 7) == 0) {
            recorded = (int)strtol(argv[i] + 7, NULL, 10);
            record_set = 1;
        } else if (strncmp(argv[i], "set_service=", 12) == 0) {
            pam_set_item(pamh, PAM_SERVICE, argv[i] + 12);
        } else if (strcmp(argv[i], "keep_data") == 0) {
            pam_set_data(pamh, "pam_hostile", &kept_marker, clean_up);
        }
    }
    return recording && record_set ? recorded : result;
}

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 1, argc, argv);
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 0, argc, argv);
}

int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 0, argc, argv);
}

int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 1, argc, argv);
}

int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 0, argc, argv);
}

int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run(pamh, 0, argc, argv);
}
