// Group lookup by name, kept on the handle as module data in the same way
// as the account lookups, so it lives until the handle ends.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <security/pam_modutil.h>

#include "lookup_block.h"

struct group *pam_modutil_getgrnam(pam_handle_t *pamh, const char *group)
{
    if (group == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    struct group *record = lookup_into_block<struct group>(
        [group](struct group *into, char *area, size_t area_size, struct group **result) {
            return getgrnam_r(group, into, area, area_size, result);
        });
    if (record == nullptr || pamh == nullptr) {
        return record;  // without a handle the caller owns the block
    }
    return lookup_keep_on_handle(pamh, record, lookup_name_key_size(strlen(group)),
                                 [group](char *key, size_t key_size, int counter) {
                                     snprintf(key, key_size, "_pammodutil_getgrnam_%s_%d",
                                              group, counter);
                                 });
}
