// Wiping of secrets and owned strings, in a way the optimizer cannot drop.
#ifndef LIBPAM_PAM_WIPE_H
#define LIBPAM_PAM_WIPE_H

#include <cstddef>

// Sets `len` bytes at `p` to zero (p may be null).
void _pam_wipe(void *p, size_t len);

// Zeroes every character of `s` up to its terminating zero (s may be null).
void _pam_wipe_string(char *s);

// Wipes `s` as above, frees it and sets the pointer to null.
void _pam_wipe_free(char *&s);

#endif
