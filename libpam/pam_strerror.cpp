// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

const char *const _pam_token_table[PAM_RESULT_COUNT + 1] = {};
const char *pam_strerror(pam_handle_t *, int) { return "Unknown PAM error"; }
