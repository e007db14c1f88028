// The library's copying functions: null in, null out; a LOG_CRIT line when
// memory runs out.
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include "util/pam_strdup.h"

char *_pam_strdup(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    const size_t size = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "_pam_strdup: failed to get memory");
        return nullptr;
    }
    std::memcpy(copy, s, size);
    return copy;
}

char *_pam_memdup(const char *block, int len)
{
    if (block == nullptr) {
        return nullptr;
    }
    // A negative length cannot be allocated; answer it as an allocation failure
    // instead of letting it wrap into a huge size.
    char *copy = len < 0 ? nullptr : static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    if (copy == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "_pam_memdup: failed to get memory");
        return nullptr;
    }
    std::memcpy(copy, block, static_cast<size_t>(len));
    return copy;
}
