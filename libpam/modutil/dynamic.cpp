// The only place where the library touches the platform's dynamic loader.
// Also shipped as a stand-alone relocatable object, so it calls nothing of
// the library: each wrapper passes straight through.
#include <dlfcn.h>

#include "modutil/pam_loader_wrappers.h"

void *_pam_dlopen(const char *path)
{
    // Resolve everything now, and keep the module's symbols local to it
    // (RTLD_LOCAL, said outright although it is the default).
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *_pam_dlsym(void *handle, const char *symbol) { return dlsym(handle, symbol); }

int _pam_dlclose(void *handle) { return dlclose(handle); }

const char *_pam_dlerror(void) { return dlerror(); }
