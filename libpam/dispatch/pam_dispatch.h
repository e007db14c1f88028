// The dispatch engine: one run of an operation's stack.
#ifndef LIBPAM_PAM_DISPATCH_H
#define LIBPAM_PAM_DISPATCH_H

#include "record/pam_handle.h"

extern "C" {

// Loads the configuration if needed, walks (or resumes) the chain of
// `choice` with `flags`, and writes its audit record. Returns the stack's
// result; PAM_SYSTEM_ERR for a null handle or a call from inside a module;
// PAM_ABORT for an unknown choice (PAM_SYSTEM_ERR when the kernel has audit
// support, since its record cannot name the function); PAM_INCOMPLETE
// leaves the walk saved on the handle.
int _pam_dispatch(pam_handle_t *pamh, int flags, int choice);

}  // extern "C"

#endif
