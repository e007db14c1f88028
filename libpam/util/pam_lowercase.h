// Case folding of service names.
#ifndef LIBPAM_PAM_LOWERCASE_H
#define LIBPAM_PAM_LOWERCASE_H

// Lower-cases `s` in place as the POSIX locale does: only 'A' to 'Z'
// change, whatever locale the application has set. `s` may be null.
inline void _pam_ascii_lowercase(char *s)
{
    for (; s != nullptr && *s != '\0'; ++s) {
        if (*s >= 'A' && *s <= 'Z') {
            *s = static_cast<char>(*s - 'A' + 'a');
        }
    }
}

// Whether `a` and `b` are the same text but for the case of 'A' to 'Z',
// as the POSIX locale compares, whatever locale the application has set.
// Neither may be null.
inline bool _pam_ascii_equal_nocase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

#endif
