/*
 * pam_authonly: exports pam_sm_authenticate and nothing else, so the
 * setcred half of an auth line and every other chain find no entry symbol.
 * Returns PAM_SUCCESS.
 */
#include <security/pam_modules.h>

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}
