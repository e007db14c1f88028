// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_load_conf_file(pam_handle_t *, FILE *, const char *, int, int) { return PAM_ABORT; }
