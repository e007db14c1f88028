// Group membership: by primary group, by the group's member list, then by
// the user's supplementary groups.
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_modutil.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "modutil/pam_modutil_internal.h"

namespace {

// First room offered to getgrouplist, and the most it may ask for.
constexpr int kFirstGroupCapacity = 100;
constexpr int kMostGroups = 65536;

bool listed_as_member(const struct passwd *user, const struct group *group)
{
    if (group->gr_mem == nullptr) {
        return false;
    }
    for (char *const *member = group->gr_mem; *member != nullptr; ++member) {
        if (strcmp(user->pw_name, *member) == 0) {
            return true;
        }
    }
    return false;
}

bool in_supplementary_groups(const struct passwd *user, gid_t wanted)
{
    int capacity = kFirstGroupCapacity;
    for (;;) {
        auto *groups = static_cast<gid_t *>(malloc(static_cast<size_t>(capacity) * sizeof(gid_t)));
        if (groups == nullptr) {
            return false;
        }
        int count = capacity;
        if (getgrouplist(user->pw_name, user->pw_gid, groups, &count) >= 0) {
            bool found = false;
            for (int i = 0; i < count && !found; ++i) {
                found = groups[i] == wanted;
            }
            free(groups);
            return found;
        }
        free(groups);
        // Only a need that grows, within bounds, is worth another call: a
        // platform that keeps asking for the same or less room never ends.
        if (count <= capacity || count > kMostGroups) {
            return false;
        }
        capacity = count;
    }
}

// Without a handle the lookups hand their records to us; release them.
void release_unkept(pam_handle_t *pamh, struct passwd *user, struct group *group)
{
    if (pamh == nullptr) {
        free(user);
        free(group);
    }
}

int decide(pam_handle_t *pamh, struct passwd *user, struct group *group)
{
    int member = pam_modutil_user_in_group_common(user, group);
    release_unkept(pamh, user, group);
    return member;
}

}  // namespace

int pam_modutil_user_in_group_common(const struct passwd *user, const struct group *group)
{
    if (user == nullptr || group == nullptr) {
        return 0;
    }
    if (user->pw_gid == group->gr_gid) {
        return 1;
    }
    if (listed_as_member(user, group)) {
        return 1;
    }
    return in_supplementary_groups(user, group->gr_gid) ? 1 : 0;
}

int pam_modutil_user_in_group_nam_nam(pam_handle_t *pamh, const char *user, const char *group)
{
    struct passwd *account = pam_modutil_getpwnam(pamh, user);
    struct group *found = pam_modutil_getgrnam(pamh, group);
    return decide(pamh, account, found);
}

int pam_modutil_user_in_group_nam_gid(pam_handle_t *pamh, const char *user, gid_t group)
{
    struct passwd *account = pam_modutil_getpwnam(pamh, user);
    struct group *found = pam_modutil_getgrgid(pamh, group);
    return decide(pamh, account, found);
}

int pam_modutil_user_in_group_uid_nam(pam_handle_t *pamh, uid_t user, const char *group)
{
    struct passwd *account = pam_modutil_getpwuid(pamh, user);
    struct group *found = pam_modutil_getgrnam(pamh, group);
    return decide(pamh, account, found);
}

int pam_modutil_user_in_group_uid_gid(pam_handle_t *pamh, uid_t user, gid_t group)
{
    struct passwd *account = pam_modutil_getpwuid(pamh, user);
    struct group *found = pam_modutil_getgrgid(pamh, group);
    return decide(pamh, account, found);
}
