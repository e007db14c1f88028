// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_fail_delay(pam_handle_t *, unsigned int) { return PAM_SYSTEM_ERR; }
void _pam_delay_reset(pam_handle_t *) {}
void _pam_delay_start(pam_handle_t *) {}
void _pam_delay_wait(pam_handle_t *, int) {}
