/* A module linked as distributions link theirs: its references to libpam
 * carry symbol version nodes. The library loads it through a real stack;
 * it uses a handful of the imports and succeeds only if they behave. */
#include <string.h>
#include <syslog.h>

#include "imported_functions.h"

static void forget(pam_handle_t *pamh, void *data, int error_status)
{
    (void)pamh;
    (void)data;
    (void)error_status;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    static int marker;
    const char *user = NULL;
    const void *data = NULL;
    const char *value;
    (void)flags;
    (void)argc;
    (void)argv;
    if (pam_get_user(pamh, &user, NULL) != PAM_SUCCESS || strcmp(user, "nodes-user") != 0) {
        return PAM_AUTH_ERR;
    }
    if (pam_set_data(pamh, "symbol-nodes", &marker, forget) != PAM_SUCCESS ||
        pam_get_data(pamh, "symbol-nodes", &data) != PAM_SUCCESS || data != &marker) {
        return PAM_AUTH_ERR;
    }
    if (pam_putenv(pamh, "SYMBOL_NODES=loaded") != PAM_SUCCESS) {
        return PAM_AUTH_ERR;
    }
    value = pam_getenv(pamh, "SYMBOL_NODES");
    if (value == NULL || strcmp(value, "loaded") != 0) {
        return PAM_AUTH_ERR;
    }
    pam_syslog(pamh, LOG_DEBUG, "loaded with %zu imports", sizeof imported_functions / sizeof imported_functions[0]);
    return PAM_SUCCESS;
}
