// Text for log arguments that may be absent.
#ifndef LIBPAM_PAM_PRINTABLE_H
#define LIBPAM_PAM_PRINTABLE_H

// The string itself, or "(null)" for a null pointer: a null "%s" argument is
// undefined behaviour, and this is the text the platform's formatter writes.
inline const char *_pam_printable(const char *s) { return s != nullptr ? s : "(null)"; }

#endif
