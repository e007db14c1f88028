// Account lookup by user id, kept on the handle as module data. The record
// describes the application's own environment: no password, no gecos, the
// application's home, and its login program as shell when it can be run.
#include <cerrno>
#include <cstdio>
#include <pwd.h>
#include <security/pam_modutil.h>
#include <unistd.h>

#include "modutil/lookup_block.h"
#include "util/pam_paths.h"

namespace {

// The rewritten fields point at static text, never into the block, so the
// clean-up (one free of the block) stays right.
void rewrite_for_application(struct passwd *record)
{
    int saved = errno;  // the lookup's errno decides the retry, not access()'s
    record->pw_passwd = const_cast<char *>("*");
    record->pw_gecos = const_cast<char *>("");
    record->pw_dir = const_cast<char *>(PAM_APP_HOME_DIR);
    record->pw_shell = const_cast<char *>(access(PAM_APP_LOGIN_SHELL, X_OK) == 0
                                              ? PAM_APP_LOGIN_SHELL
                                              : PAM_APP_BASH_SHELL);
    errno = saved;
}

}  // namespace

struct passwd *pam_modutil_getpwuid(pam_handle_t *pamh, uid_t uid)
{
    struct passwd *record = lookup_into_block<struct passwd>(
        [uid](struct passwd *into, char *area, size_t area_size, struct passwd **result) {
            int status = getpwuid_r(uid, into, area, area_size, result);
            if (status == 0) {
                rewrite_for_application(into);
            }
            return status;
        });
    if (record == nullptr || pamh == nullptr) {
        return record;
    }
    // Widened to a signed 64-bit value, so the id prints non-negative.
    auto id = static_cast<long>(uid);
    return lookup_keep_on_handle(pamh, record, lookup_id_key_size(uid),
                                 [id](char *key, size_t key_size, int counter) {
                                     snprintf(key, key_size, "_pammodutil_getpwuid_%ld_%d", id,
                                              counter);
                                 });
}
