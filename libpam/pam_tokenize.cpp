// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

char *_pam_next_token(char *, const char *, char **continuation) { *continuation = nullptr; return nullptr; }
