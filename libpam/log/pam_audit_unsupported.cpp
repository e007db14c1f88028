// Stand-ins for libaudit on targets built without it: every open fails the
// way a kernel without audit support makes it fail, so records are skipped
// and results pass through unchanged. Weak, so that a libaudit linked in
// after all (or the test double) takes their place.
#include "log/pam_audit_kernel.h"

#ifndef PAM_HAVE_LIBAUDIT

#include <cerrno>

__attribute__((weak)) int audit_open(void)
{
    errno = EPROTONOSUPPORT;
    return -1;
}

__attribute__((weak)) int audit_log_acct_message(int, int, const char *, const char *,
                                                 const char *, unsigned int, const char *,
                                                 const char *, const char *, int)
{
    return -EPROTONOSUPPORT;
}

__attribute__((weak)) void audit_close(int) {}

#endif
