// The loader wrappers as the fuzz targets see them: no file is ever opened
// and no code of a module ever runs. A fixed set of module names "loads";
// every other name is a module that cannot be opened.
#include <security/pam_modules.h>

#include <cstring>

#include "modutil/pam_loader_wrappers.h"

namespace {

// Stand-ins for opened modules: one with every entry function, one with none.
int g_full_module;
int g_empty_module;

extern "C" int fake_entry(pam_handle_t *, int, int, const char **) { return PAM_SUCCESS; }

const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void *_pam_dlopen(const char *path)
{
    const char *name = base_name(path);
    if (std::strcmp(name, "pam_script.so") == 0 || std::strcmp(name, "pam_authonly.so") == 0) {
        return &g_full_module;
    }
    if (std::strcmp(name, "pam_nosyms.so") == 0) {
        return &g_empty_module;
    }
    return nullptr;
}

void *_pam_dlsym(void *handle, const char *symbol)
{
    if (handle == &g_full_module && std::strncmp(symbol, "pam_sm_", 7) == 0) {
        return reinterpret_cast<void *>(&fake_entry);
    }
    return nullptr;
}

int _pam_dlclose(void *) { return 0; }

const char *_pam_dlerror(void) { return "no such module (fuzz loader)"; }
