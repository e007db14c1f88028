// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

// Loaded handlers are kept: the contract of the real reader.
int _pam_init_handlers(pam_handle_t *pamh) { return pamh != nullptr && pamh->service_table.handlers_loaded == 1 ? PAM_SUCCESS : PAM_ABORT; }
int _pam_open_service_config(pam_handle_t *, const char *, char **, FILE **) { return PAM_ABORT; }
