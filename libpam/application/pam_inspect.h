// A handle started for a checking tool: the chains of a service read as a
// start reads them, through the tool's inspector, and nothing else (no
// conversation, environment or items: nothing on it ever runs a module).
// Internal: nothing here is exported.
#ifndef LIBPAM_PAM_INSPECT_H
#define LIBPAM_PAM_INSPECT_H

#include "record/pam_handle.h"
#include "modules/pam_inspector.h"

extern "C" {

// Starts *pamh for `service_name` (configuration directory `confdir`, or
// null for the system's) with `inspector` (the caller's; it must outlive the
// handle) and reads its configuration. Returns what the read gave: PAM_SUCCESS,
// or PAM_ABORT with whatever chains the read built kept for inspection;
// PAM_BAD_ITEM (with *pamh null) for a service name the library refuses,
// PAM_BUF_ERR (with *pamh null) when out of memory.
int _pam_start_inspected(const char *service_name, const char *confdir,
                         struct stack_inspector *inspector, pam_handle_t **pamh);

// Ends a handle _pam_start_inspected made: chains and modules released (by
// the inspector's stand-ins when it has them), its copies wiped. No record
// is written: nothing was authenticated.
void _pam_end_inspected(pam_handle_t *pamh);

}  // extern "C"

#endif
