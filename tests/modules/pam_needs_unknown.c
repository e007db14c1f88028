/*
 * pam_needs_unknown: calls a pam_ function the library does not export and
 * names no library that could define it, so no platform's loader loads it
 * (its undefined references are left to whatever loads it).
 */
#include <security/pam_modules.h>

extern int pam_not_in_the_library(pam_handle_t *pamh);

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    (void)argc;
    (void)argv;
    return pam_not_in_the_library(pamh);
}
