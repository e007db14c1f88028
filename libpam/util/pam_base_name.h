// The last component of a path.
#ifndef LIBPAM_PAM_BASE_NAME_H
#define LIBPAM_PAM_BASE_NAME_H

#include <cstring>

// The text after the last '/' of `path` (non-null), or all of it: a pointer
// into `path`.
inline const char *_pam_base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

#endif
