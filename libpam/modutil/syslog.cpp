// Placeholder until this concern is built; every call fails closed.
#include "../pam_internal.h"

void pam_vsyslog(const pam_handle_t *, int, const char *, va_list) {}
void pam_syslog(const pam_handle_t *, int, const char *, ...) {}
