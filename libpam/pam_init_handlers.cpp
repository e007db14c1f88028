// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_init_handlers(pam_handle_t *) { return PAM_ABORT; }
int _pam_open_service_config(pam_handle_t *, const char *, char **, FILE **) { return PAM_ABORT; }
