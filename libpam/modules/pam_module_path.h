// Where a configuration line's module name points: the one rule that
// turns a name into the path the loader is asked for.
#ifndef LIBPAM_PAM_MODULE_PATH_H
#define LIBPAM_PAM_MODULE_PATH_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/pam_paths.h"

// Room for the module directory and any name a configuration line can
// hold; longer names (only direct callers pass them) get an allocation.
inline constexpr size_t kPamModulePathRoom = sizeof PAM_MODULE_DIR - 1 + 1024;

// The module directory and a relative name joined ("%s%s") into `room`
// when it fits, else into an exact allocation that `*allocated` then owns.
// Null when out of memory.
inline const char *_pam_join_module_path(const char *name, char (&room)[kPamModulePathRoom],
                                         char **allocated)
{
    constexpr size_t kDirLength = sizeof PAM_MODULE_DIR - 1;
    size_t name_length = std::strlen(name);
    char *path = room;
    if (kDirLength + name_length + 1 > sizeof room) {
        path = static_cast<char *>(std::malloc(kDirLength + name_length + 1));
        if (path == nullptr) {
            return nullptr;
        }
        *allocated = path;
    }
    std::memcpy(path, PAM_MODULE_DIR, kDirLength);
    std::memcpy(path + kDirLength, name, name_length + 1);
    return path;
}

// The path of the module `name` names: an absolute name as it is, a
// relative one after the module directory, joined into `room` when it
// fits, else into an exact allocation that `*allocated` then owns (the
// caller frees it; it stays untouched otherwise). Null when out of memory.
// Every line runs this (inline, as it was in the registration), so the
// common case allocates nothing and costs no call.
inline const char *_pam_module_path(const char *name, char (&room)[kPamModulePathRoom],
                                    char **allocated)
{
    return name[0] == '/' ? name : _pam_join_module_path(name, room, allocated);
}

#endif
