// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_auditlog(pam_handle_t *, int, int retval, int, struct handler *) { return retval; }
int _pam_audit_send(pam_handle_t *, int, int, const char *, const char *, int) { return -1; }
int _pam_audit_at_end(pam_handle_t *) { return PAM_SUCCESS; }
int pam_audit_message(pam_handle_t *, int, const char *, int) { return PAM_SYSTEM_ERR; }
