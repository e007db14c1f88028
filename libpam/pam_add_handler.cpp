// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_add_handler(pam_handle_t *, int, int, int, int, int32_t *, const char *, int, char **, int) { return PAM_ABORT; }
