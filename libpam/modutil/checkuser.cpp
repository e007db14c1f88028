// Whether a user name has a line in a passwd-format file (a local account).
#include <cstdio>
#include <cstring>
#include <security/pam_ext.h>
#include <security/pam_modutil.h>
#include <syslog.h>

#include "util/pam_paths.h"

namespace {

// fgets reads at most this minus one characters a chunk.
constexpr size_t kChunkSize = 1024;

// True when `chunk` holds less than a whole line, so the chunks after it
// continue that line instead of starting new ones.
bool is_head_of_longer_line(const char *chunk)
{
    size_t length = strlen(chunk);
    return length >= kChunkSize - 1 && chunk[length - 1] != '\n';
}

// Reads and drops the rest of a long line; false at end of file.
bool skip_rest_of_line(FILE *file, char *chunk)
{
    while (fgets(chunk, static_cast<int>(kChunkSize), file) != nullptr) {
        if (!is_head_of_longer_line(chunk)) {
            return true;
        }
    }
    return false;
}

int search_passwd(FILE *file, const char *user_name, size_t name_length)
{
    char chunk[kChunkSize];
    int result = PAM_PERM_DENIED;
    while (fgets(chunk, static_cast<int>(kChunkSize), file) != nullptr) {
        // Keep reading after a match: the file is read whole either way.
        if (strncmp(chunk, user_name, name_length) == 0 && chunk[name_length] == ':') {
            result = PAM_SUCCESS;
        }
        if (is_head_of_longer_line(chunk) && !skip_rest_of_line(file, chunk)) {
            break;
        }
    }
    return result;
}

}  // namespace

int pam_modutil_check_user_in_passwd(pam_handle_t *pamh, const char *user_name,
                                     const char *file_name)
{
    if (user_name == nullptr || user_name[0] == '\0') {
        pam_syslog(pamh, LOG_NOTICE, "user name is not valid");
        return PAM_SERVICE_ERR;
    }
    size_t name_length = strlen(user_name);
    if (name_length >= kChunkSize - 1) {
        pam_syslog(pamh, LOG_NOTICE, "user name is too long");
        return PAM_SERVICE_ERR;
    }
    if (strchr(user_name, ':') != nullptr) {
        return PAM_PERM_DENIED;  // no line can match such a name
    }
    const char *path = file_name != nullptr ? file_name : PAM_PASSWD_FILE;
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        pam_syslog(pamh, LOG_ERR, "error opening %s: %m", path);
        return PAM_SERVICE_ERR;
    }
    int result = search_passwd(file, user_name, name_length);
    fclose(file);
    return result;
}
