// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

char *_pam_strdup(const char *) { return nullptr; }
char *_pam_memdup(const char *, int) { return nullptr; }
