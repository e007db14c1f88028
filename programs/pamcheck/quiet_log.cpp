// A check writes nothing to the system log: what the library's reader finds
// reaches pamcheck through the inspector, and a checker has no business
// filling the authentication log. Defining the platform's log functions in
// the program makes the library's calls (and, with --load, the modules')
// land here, where they are dropped.
#include <cstdarg>

extern "C" {
// Fortified C libraries call these forms; declared here, as only fortified
// headers declare them.
void __syslog_chk(int priority, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
void syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

void syslog(int, const char *, ...) {}
void vsyslog(int, const char *, va_list) {}
void __syslog_chk(int, int, const char *, ...) {}
void __vsyslog_chk(int, int, const char *, va_list) {}
}
