// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

struct loaded_module *_pam_load_module(pam_handle_t *, const char *, int) { return nullptr; }
int _pam_free_handlers(pam_handle_t *) { return PAM_SYSTEM_ERR; }
