#include "pam_wipe.h"

#include <cstdlib>
#include <cstring>

void _pam_wipe(void *p, size_t len)
{
    if (p == nullptr || len == 0) {
        return;
    }
#if defined(__GLIBC__) || defined(__BIONIC__) || defined(__OpenBSD__)
    explicit_bzero(p, len);
#else
    std::memset(p, 0, len);
    // Tell the optimizer the zeroed bytes are observed, so the stores stay.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

void _pam_wipe_string(char *s)
{
    if (s != nullptr) {
        _pam_wipe(s, std::strlen(s));
    }
}

void _pam_wipe_free(char *&s)
{
    _pam_wipe_string(s);
    std::free(s);
    s = nullptr;
}

void _pam_free_string(char *&s)
{
    std::free(s);
    s = nullptr;
}
