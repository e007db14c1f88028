// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_set_item(pam_handle_t *, int, const void *) { return PAM_SYSTEM_ERR; }
int pam_get_item(const pam_handle_t *, int, const void **) { return PAM_SYSTEM_ERR; }
