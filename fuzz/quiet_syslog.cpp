// The fuzz targets must not flood the system log: every line is formatted
// (so a bad format argument still shows) and then dropped.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>

#include "log/pam_errno_format.h"
#include "fuzz_support.h"

namespace {

// "%m" expanded as the real syslog does on every C library.
__attribute__((format(printf, 1, 0))) void format_and_drop(const char *format, va_list args)
{
    const ErrnoFormat expanded(format, errno);
    char line[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(line, sizeof line, expanded.get() != nullptr ? expanded.get() : format,
                           args);
#pragma GCC diagnostic pop
    fuzzsup::consume(static_cast<uint64_t>(n));
}

}  // namespace

extern "C" {
void __syslog_chk(int priority, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

void syslog(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    format_and_drop(format, args);
    va_end(args);
}
void vsyslog(int, const char *format, va_list args) { format_and_drop(format, args); }
void __syslog_chk(int, int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    format_and_drop(format, args);
    va_end(args);
}
void __vsyslog_chk(int, int, const char *format, va_list args) { format_and_drop(format, args); }
void openlog(const char *, int, int) {}
void closelog(void) {}
}
