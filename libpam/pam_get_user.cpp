// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_get_user(pam_handle_t *, const char **, const char *) { return PAM_SYSTEM_ERR; }
