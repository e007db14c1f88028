// pamcheck takes the system-log lines the library writes while it reads a
// configuration: they are findings about that configuration, and a checker
// has no business filling the authentication log. Defining the platform's
// log functions in the program makes the library's calls land here.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "errno_format.h"
#include "inspected_stack.h"

namespace {

// As syslog itself does on every C library (its printf family need not:
// Android's prints a bare "m"), "%m" is expanded here.
__attribute__((format(printf, 2, 0))) void take(int priority, const char *format, va_list args)
{
    const ErrnoFormat expanded(format, errno);
    char text[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, expanded.get() != nullptr ? expanded.get() : format, args);
#pragma GCC diagnostic pop
    if (g_reading_stack != nullptr) {
        g_reading_stack->note_message(priority, text);
    }
}

}  // namespace

extern "C" {
// Fortified C libraries call these forms; declared here, as only fortified
// headers declare them.
void __syslog_chk(int priority, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
void syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

void syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    take(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char *format, va_list args) { take(priority, format, args); }

void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    take(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char *format, va_list args)
{
    take(priority, format, args);
}
}
