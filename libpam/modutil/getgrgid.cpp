// Group lookup by id. This system keeps no group database reachable by id,
// so the lookup never finds a group; errno 0 says "missing", not "failed".
#include <cerrno>
#include <security/pam_modutil.h>

struct group *pam_modutil_getgrgid(pam_handle_t *, gid_t)
{
    errno = 0;
    return nullptr;
}
