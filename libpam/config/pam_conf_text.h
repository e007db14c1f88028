// The text rules every part of the configuration reader shares.
#ifndef LIBPAM_PAM_CONF_TEXT_H
#define LIBPAM_PAM_CONF_TEXT_H

// What separates the fields of a line and the arguments of a module, and
// what is trimmed around a line.
inline constexpr char kPamFieldSeparators[] = " \n\t";

inline constexpr bool _pam_is_field_separator(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// The service whose lines serve every service without its own.
inline constexpr char kPamDefaultService[] = "other";

#endif
