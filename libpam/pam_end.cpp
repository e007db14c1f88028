// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_end(pam_handle_t *, int) { return PAM_SYSTEM_ERR; }
