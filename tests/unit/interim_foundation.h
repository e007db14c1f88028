// TEMPORARY, test-only: working copies and logging until the library's own
// copying and logging functions land. Include from exactly one translation
// unit per executable; delete this file once they exist.
#ifndef TESTS_UNIT_INTERIM_FOUNDATION_H
#define TESTS_UNIT_INTERIM_FOUNDATION_H

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pam_internal.h"

extern "C" {

char *_pam_strdup(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(std::malloc(len));
    if (copy == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "_pam_strdup: failed to get memory");
        return nullptr;
    }
    return static_cast<char *>(std::memcpy(copy, s, len));
}

char *_pam_memdup(const char *block, int len)
{
    if (block == nullptr) {
        return nullptr;
    }
    auto *copy = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    if (copy == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "_pam_memdup: failed to get memory");
        return nullptr;
    }
    return static_cast<char *>(std::memcpy(copy, block, static_cast<size_t>(len)));
}

void pam_vsyslog(const pam_handle_t *, int priority, const char *fmt, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    syslog(priority | LOG_AUTHPRIV, "%s %s", "pam", text);
}

void pam_syslog(const pam_handle_t *pamh, int priority, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    pam_vsyslog(pamh, priority, fmt, args);
    va_end(args);
}

}  // extern "C"

#endif
