#include "util/pam_wipe.h"

#include "pam_secure_zero.h"

#include <cstdlib>
#include <cstring>

void _pam_wipe(void *p, size_t len)
{
    if (p == nullptr || len == 0) {
        return;
    }
    secure_zero(p, len);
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
