// The configuration tokens of the result codes, the words a bracketed
// control names them by.
#include <security/pam_modules.h>

#include "config/pam_result_tokens.h"

// Indexed by result code; "default" closes the table for the control parser.
const char *const _pam_token_table[PAM_RESULT_COUNT + 1] = {
    "success",           "open_err",            "symbol_err",        "service_err",
    "system_err",        "buf_err",             "perm_denied",       "auth_err",
    "cred_insufficient", "authinfo_unavail",    "user_unknown",      "maxtries",
    "new_authtok_reqd",  "acct_expired",        "session_err",       "cred_unavail",
    "cred_expired",      "cred_err",            "no_module_data",    "conv_err",
    "authtok_err",       "authtok_recover_err", "authtok_lock_busy", "authtok_disable_aging",
    "try_again",         "ignore",              "abort",             "authtok_expired",
    "module_unknown",    "bad_item",            "conv_again",        "incomplete",
    "default",
};
