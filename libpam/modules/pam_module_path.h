// Where a configuration line's module name points: the one rule that
// turns a name into the path the loader is asked for.
#ifndef LIBPAM_PAM_MODULE_PATH_H
#define LIBPAM_PAM_MODULE_PATH_H

#include <cstddef>
#include <cstring>

#include "util/pam_paths.h"
#include "text/pam_stack_text.h"

// Room for the module directory and any name a configuration line can
// hold; longer names (only direct callers pass them) get an allocation.
inline constexpr size_t kPamModulePathRoom = sizeof PAM_MODULE_DIR - 1 + 1024;
using module_path_text = stack_text<kPamModulePathRoom>;

// The path of the module `name` names: an absolute name as it is, a
// relative one after the module directory, built in `text` (inside it when
// it fits, else in an allocation it frees). Null when out of memory.
// Every line runs this (inline, as it was in the registration), so the
// common case allocates nothing and costs no call.
inline const char *_pam_module_path(const char *name, module_path_text &text)
{
    if (name[0] == '/') {
        return name;
    }
    return text.join(PAM_MODULE_DIR, sizeof PAM_MODULE_DIR - 1, name, std::strlen(name));
}

#endif
