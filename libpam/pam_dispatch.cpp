// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_dispatch(pam_handle_t *, int, int) { return PAM_SYSTEM_ERR; }
