// Placeholder until this concern is built; every call fails closed.
#include "../pam_internal.h"

void *_pam_dlopen(const char *) { return nullptr; }
void *_pam_dlsym(void *, const char *) { return nullptr; }
int _pam_dlclose(void *) { return 0; }
const char *_pam_dlerror(void) { return ""; }
