// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_set_data(pam_handle_t *, const char *, void *, void (*)(pam_handle_t *, void *, int)) { return PAM_SYSTEM_ERR; }
int pam_get_data(const pam_handle_t *, const char *, const void **) { return PAM_SYSTEM_ERR; }
void _pam_free_data(pam_handle_t *, int) {}
