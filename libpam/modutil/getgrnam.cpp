// Group lookup by name, kept on the handle as module data in the same way
// as the account lookups, so it lives until the handle ends.
#include <grp.h>
#include <security/pam_modutil.h>

#include "modutil/lookup_block.h"

struct group *pam_modutil_getgrnam(pam_handle_t *pamh, const char *group)
{
    return lookup_by_name<struct group>(pamh, group, "_pammodutil_getgrnam_", getgrnam_r);
}
