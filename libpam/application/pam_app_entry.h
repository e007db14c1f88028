// The gate every operation entry point of the application passes before it
// runs a stack.
#ifndef LIBPAM_PAM_APP_ENTRY_H
#define LIBPAM_PAM_APP_ENTRY_H

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "dispatch/pam_stack_gate.h"

// The stack gate for an entry point named `function`: PAM_SUCCESS when the
// call may go on, else PAM_SYSTEM_ERR (a call from inside a module is
// refused with no message and no audit record). Past it, the entry runs
// the stack with _pam_dispatch_admitted.
inline int _pam_app_entry_gate(const pam_handle_t *pamh, const char *function)
{
    return _pam_stack_gate(pamh, function) == StackGate::Open ? PAM_SUCCESS : PAM_SYSTEM_ERR;
}

// The whole of an entry point that clears no tokens and applies no delay:
// the gate, then one dispatch of `choice` with the flags as given.
inline int _pam_app_dispatch(pam_handle_t *pamh, int flags, int choice, const char *function)
{
    int gate = _pam_app_entry_gate(pamh, function);
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    return _pam_dispatch_admitted(pamh, flags, choice);
}

#endif
