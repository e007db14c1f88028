// The library's copying functions.
#ifndef LIBPAM_PAM_STRDUP_H
#define LIBPAM_PAM_STRDUP_H


extern "C" {

// A malloc'd copy of `s` owned by the caller; null for a null `s`, and null
// with a LOG_CRIT line when memory runs out.
char *_pam_strdup(const char *s);

// A malloc'd copy of the `len` bytes at `block`, owned by the caller; null
// for a null block, and null with a LOG_CRIT line for a negative length or
// when memory runs out.
char *_pam_memdup(const char *block, int len);

}  // extern "C"

#endif
