// Account lookup by user name, kept on the handle as module data.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <security/pam_modutil.h>

#include "lookup_block.h"

struct passwd *pam_modutil_getpwnam(pam_handle_t *pamh, const char *user)
{
    if (user == nullptr) {
        errno = EINVAL;  // a lookup error, not a missing account
        return nullptr;
    }
    struct passwd *record = lookup_into_block<struct passwd>(
        [user](struct passwd *into, char *area, size_t area_size, struct passwd **result) {
            return getpwnam_r(user, into, area, area_size, result);
        });
    if (record == nullptr || pamh == nullptr) {
        return record;  // without a handle the caller owns the block
    }
    return lookup_keep_on_handle(pamh, record, lookup_name_key_size(strlen(user)),
                                 [user](char *key, size_t key_size, int counter) {
                                     snprintf(key, key_size, "_pammodutil_getpwnam_%s_%d",
                                              user, counter);
                                 });
}
