// Shared pieces of the module utilities.
#ifndef LIBPAM_PAM_MODUTIL_INTERNAL_H
#define LIBPAM_PAM_MODUTIL_INTERNAL_H

#include <grp.h>
#include <pwd.h>

extern "C" {

// 1 when `user` belongs to `group` (primary group, member list, then the
// supplementary groups); 0 when not or when either record is null.
int pam_modutil_user_in_group_common(const struct passwd *user, const struct group *group);

}  // extern "C"

#endif
