// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_start(const char *, const char *, const struct pam_conv *, pam_handle_t **) { return PAM_SYSTEM_ERR; }
int pam_start_confdir(const char *, const char *, const struct pam_conv *, const char *, pam_handle_t **) { return PAM_SYSTEM_ERR; }
void _pam_clear_service_table(pam_handle_t *) {}
