// Account lookup by user name, kept on the handle as module data.
#include <pwd.h>
#include <security/pam_modutil.h>

#include "modutil/lookup_block.h"

struct passwd *pam_modutil_getpwnam(pam_handle_t *pamh, const char *user)
{
    return lookup_by_name<struct passwd>(pamh, user, "_pammodutil_getpwnam_", getpwnam_r);
}
