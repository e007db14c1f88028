// The four thin wrappers over the platform loader (dynamic.cpp, also
// shipped alone as modutil-dynamic.o): the only calls of the library into
// the dynamic loader.
#ifndef LIBPAM_PAM_LOADER_WRAPPERS_H
#define LIBPAM_PAM_LOADER_WRAPPERS_H

extern "C" {

// _pam_dlopen resolves every symbol at once (RTLD_NOW) and keeps the
// module's symbols out of the global scope (RTLD_LOCAL is the default).
// _pam_dlerror's text lives until the next loader call: copy it at once.
void *_pam_dlopen(const char *path);
void *_pam_dlsym(void *handle, const char *symbol);
int _pam_dlclose(void *handle);
const char *_pam_dlerror(void);

}  // extern "C"

#endif
