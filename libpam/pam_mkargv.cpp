// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int pam_mkargv(const char *, char ***argv, int *argc) { *argv = nullptr; *argc = 0; return 0; }
