// The three libaudit calls the audit step makes. With libaudit they come
// from the linked library; without it (targets that have no port of
// libaudit) pam_audit_unsupported.cpp answers them like a kernel without
// audit support.
#ifndef LIBPAM_PAM_AUDIT_KERNEL_H
#define LIBPAM_PAM_AUDIT_KERNEL_H

#ifdef PAM_HAVE_LIBAUDIT
#include <libaudit.h>
#else
extern "C" {
// Fails with errno EPROTONOSUPPORT.
int audit_open(void);
// Never reached: nothing is sent without an open descriptor.
int audit_log_acct_message(int audit_fd, int type, const char *pgname, const char *op,
                           const char *name, unsigned int id, const char *host, const char *addr,
                           const char *tty, int result);
void audit_close(int fd);
}
#endif

#endif
