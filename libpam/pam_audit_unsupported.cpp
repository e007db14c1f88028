// Stand-ins for libaudit on targets built without it: every open fails the
// way a kernel without audit support makes it fail, so records are skipped
// and results pass through unchanged.
#include "pam_audit_kernel.h"

#ifndef PAM_HAVE_LIBAUDIT

#include <cerrno>

int audit_open(void)
{
    errno = EPROTONOSUPPORT;
    return -1;
}

int audit_log_acct_message(int, int, const char *, const char *, const char *, unsigned int,
                           const char *, const char *, const char *, int)
{
    return -EPROTONOSUPPORT;
}

void audit_close(int) {}

#endif
