// Login name of the user at the process's terminal, kept on the handle as
// module data.
//
// The name comes from the owner of the terminal on standard input: login
// programs and terminal daemons hand the terminal to the user they log in,
// which holds on every platform, while a login-record database does not
// exist everywhere (Android keeps none). The owner's id is then looked up
// like any account.
#include <cerrno>
#include <cstddef>
#include <pwd.h>
#include <security/pam_modutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lookup_block.h"

namespace {

// One key per handle: every call answers the first name found.
constexpr const char kLoginKey[] = "_pammodutil_getlogin";

// Owner of the terminal on standard input, or false when there is none.
bool terminal_owner(uid_t *owner)
{
    if (isatty(STDIN_FILENO) == 0) {
        return false;
    }
    struct stat status{};
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    *owner = status.st_uid;
    return true;
}

}  // namespace

const char *pam_modutil_getlogin(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        return nullptr;  // nothing could own the answer
    }
    const void *kept = nullptr;
    if (pam_get_data(pamh, kLoginKey, &kept) == PAM_SUCCESS && kept != nullptr) {
        return static_cast<const struct passwd *>(kept)->pw_name;
    }
    uid_t owner = 0;
    if (!terminal_owner(&owner)) {
        return nullptr;
    }
    struct passwd *record = lookup_into_block<struct passwd>(
        [owner](struct passwd *into, char *area, size_t area_size, struct passwd **result) {
            return getpwuid_r(owner, into, area, area_size, result);
        });
    if (record == nullptr) {
        return nullptr;
    }
    // The whole record is kept, so that one free at the end releases the
    // name the caller holds.
    if (pam_set_data(pamh, kLoginKey, record, pam_modutil_cleanup) != PAM_SUCCESS) {
        lookup_free_keeping_errno(record);
        return nullptr;
    }
    return record->pw_name;
}
