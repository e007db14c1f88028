// The gate every operation entry point of the application passes before it
// runs a stack.
#ifndef LIBPAM_PAM_APP_ENTRY_H
#define LIBPAM_PAM_APP_ENTRY_H

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "dispatch/pam_dispatch.h"
#include "record/pam_null_handle.h"

// Answers a null handle with the null-handle line naming `function`, and a
// call made from inside a module (a module may not start a stack of its
// own) with no message. Returns PAM_SUCCESS when the call may go on, else
// PAM_SYSTEM_ERR.
inline int _pam_app_entry_gate(const pam_handle_t *pamh, const char *function)
{
    if (pamh == nullptr) {
        _pam_null_handle(function);
        return PAM_SYSTEM_ERR;
    }
    return pamh->caller == CALLER_MODULE ? PAM_SYSTEM_ERR : PAM_SUCCESS;
}

// The whole of an entry point that clears no tokens and applies no delay:
// the gate, then one dispatch of `choice` with the flags as given.
inline int _pam_app_dispatch(pam_handle_t *pamh, int flags, int choice, const char *function)
{
    int gate = _pam_app_entry_gate(pamh, function);
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    return _pam_dispatch(pamh, flags, choice);
}

#endif
