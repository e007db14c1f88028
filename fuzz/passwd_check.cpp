// Fuzz target: the local-account check. The input's first line is the user
// name, the rest is the passwd-format file (a private scratch file).
#include <cstring>
#include <string>

#include <security/pam_modutil.h>

#include "fuzz_support.h"

namespace {

int check_user(const char *name)
{
    int rc = pam_modutil_check_user_in_passwd(nullptr, name, fuzzsup::scratch_file().c_str());
    fuzzsup::check(rc == PAM_SUCCESS || rc == PAM_PERM_DENIED || rc == PAM_SERVICE_ERR,
                   "unexpected result");
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *newline = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    const size_t name_length = newline != nullptr ? static_cast<size_t>(newline - data) : size;
    const std::string name(reinterpret_cast<const char *>(data), name_length);
    const size_t file_start = newline != nullptr ? name_length + 1 : size;
    fuzzsup::write_scratch(data + file_start, size - file_start);

    const int first = check_user(name.c_str());
    fuzzsup::check(check_user(name.c_str()) == first, "check is not repeatable");

    // A name the file's first line starts with must be found when that
    // line holds a ':' right after it and the name is usable.
    const char *file = reinterpret_cast<const char *>(data + file_start);
    const size_t file_size = size - file_start;
    const void *colon = std::memchr(file, ':', std::min<size_t>(file_size, 1022));
    if (colon != nullptr) {
        const std::string head(file, static_cast<size_t>(static_cast<const char *>(colon) - file));
        if (!head.empty() && head.find('\n') == std::string::npos &&
            head.find('\0') == std::string::npos) {
            fuzzsup::check(check_user(head.c_str()) == PAM_SUCCESS, "first user not found");
        }
    }
    fuzzsup::consume(static_cast<uint64_t>(first));
    return 0;
}
