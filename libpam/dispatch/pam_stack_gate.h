// The checks a call passes before it may run a module stack, made once
// per call: the application's entry points pass them and then run the
// stack past them; _pam_dispatch, called directly, passes them itself.
#ifndef LIBPAM_PAM_STACK_GATE_H
#define LIBPAM_PAM_STACK_GATE_H

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"

enum class StackGate {
    Open,          // the call may go on
    NoHandle,      // a null handle; the null-handle line is written
    InsideModule,  // made while a module runs: a module may not start a stack of its own
};

// Where a call on `pamh` stands; `function` names the caller in the
// null-handle line. Nothing is logged for a call from inside a module.
inline StackGate _pam_stack_gate(const pam_handle_t *pamh, const char *function)
{
    if (pamh == nullptr) {
        _pam_null_handle(function);
        return StackGate::NoHandle;
    }
    return pamh->caller == CALLER_MODULE ? StackGate::InsideModule : StackGate::Open;
}

// _pam_dispatch for a handle the gate let through (StackGate::Open): loads
// the configuration if needed, walks (or resumes) the chain of `choice`
// and writes its audit record.
int _pam_dispatch_admitted(pam_handle_t *pamh, int flags, int choice);

#endif
