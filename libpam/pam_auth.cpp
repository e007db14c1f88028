// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_authenticate(pam_handle_t *, int) { return PAM_SYSTEM_ERR; }
int pam_setcred(pam_handle_t *, int) { return PAM_SYSTEM_ERR; }
void _pam_clear_tokens(pam_handle_t *) {}
