// An owner for a string that may hold a secret (a typed password, an
// answer of the conversation): wiped and freed on every path out of scope.
#ifndef LIBPAM_PAM_WIPED_STRING_H
#define LIBPAM_PAM_WIPED_STRING_H

#include "util/pam_wipe.h"

struct wiped_string {
    char *text = nullptr;

    wiped_string() = default;
    wiped_string(const wiped_string &) = delete;
    wiped_string &operator=(const wiped_string &) = delete;
    ~wiped_string() { _pam_wipe_free(text); }
};

#endif
