/*
 * A module for the module-data benchmark: its authenticate stores as many
 * items as its one argument says under distinct names, then looks each one
 * up, so that what grows with the argument is the handle's data store.
 */
#include <stdio.h>
#include <stdlib.h>

#include <security/pam_modules.h>

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    static int marker;
    char name[32];
    long items = argc > 0 ? strtol(argv[0], NULL, 10) : 0;
    (void)flags;
    for (long i = 0; i < items; ++i) {
        snprintf(name, sizeof name, "bench-item-%ld", i);
        if (pam_set_data(pamh, name, &marker, NULL) != PAM_SUCCESS) {
            return PAM_SYSTEM_ERR;
        }
    }
    for (long i = 0; i < items; ++i) {
        const void *found = NULL;
        snprintf(name, sizeof name, "bench-item-%ld", i);
        if (pam_get_data(pamh, name, &found) != PAM_SUCCESS || found != &marker) {
            return PAM_SYSTEM_ERR;
        }
    }
    return PAM_SUCCESS;
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}
