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

// The letter as the POSIX locale folds it: only 'A' to 'Z' change.
inline char _pam_ascii_folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same text but for the case of 'A' to 'Z',
// as the POSIX locale compares, whatever locale the application has set.
// Neither may be null. Equal bytes are taken without folding: words are
// mostly written as the library spells them, and every configuration
// line compares a few, so folding each byte doubled the comparison's cost.
inline bool _pam_ascii_equal_nocase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == '\0') {
                return true;
            }
        } else if (_pam_ascii_folded(*a) != _pam_ascii_folded(*b)) {
            // Bytes that differ but fold alike are letters, never the end.
            return false;
        }
    }
}

#endif
