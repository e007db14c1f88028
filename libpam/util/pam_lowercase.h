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

#endif
