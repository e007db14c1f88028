// Kernel audit records written by the library.
#ifndef LIBPAM_PAM_AUDIT_H
#define LIBPAM_PAM_AUDIT_H

#include "record/pam_handle.h"

extern "C" {

// Writes the record of one dispatched operation (`choice`, with `flags` for
// setcred) that ended in `retval`; the grantors are read from chain `h`.
// Returns `retval`, or PAM_SYSTEM_ERR when the record could not be made or
// sent; when the kernel has no audit support, `retval` untouched.
int _pam_auditlog(pam_handle_t *pamh, int choice, int retval, int flags, struct handler *h);

// Sends one record of `type` on the open socket `audit_fd`: "PAM:<message>",
// then " grantors=<grantors>" unless that is null. Marks the handle as having
// attempted a record. Returns libaudit's answer (negative on failure; a
// failure is logged once per distinct error, process-wide).
int _pam_audit_send(pam_handle_t *pamh, int audit_fd, int type, const char *message,
                    const char *grantors, int retval);

// The closing record of a handle that attempted none. Always PAM_SUCCESS;
// a null handle is ignored.
int _pam_audit_at_end(pam_handle_t *pamh);

}  // extern "C"

#endif
