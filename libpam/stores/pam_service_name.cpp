// The one rule for a service name, whoever sets it (pam_start or the
// PAM_SERVICE item): the name picks a file inside a configuration
// directory, so it must never be able to leave that directory or name the
// directory itself.
#include <cstring>

#include "util/pam_base_name.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "stores/pam_service_name.h"
#include "util/pam_strdup.h"
#include "util/pam_lowercase.h"

namespace {

// Longer than any file name a directory can hold.
constexpr size_t kServiceNameMax = 255;

// The text after the last '/', so a service given as a path (often a
// program's argv[0]) names its file.
const char *last_component(const char *name)
{
    return _pam_base_name(name);
}

// Control characters would also reach log lines, which carry the name.
bool has_control_character(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

bool names_a_file(const char *name)
{
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strlen(name) <= kServiceNameMax && !has_control_character(name);
}

}  // namespace

int _pam_service_name_copy(const char *name, char **copy)
{
    *copy = nullptr;
    const char *file_name = last_component(name);
    if (!names_a_file(file_name)) {
        return PAM_BAD_ITEM;
    }
    *copy = _pam_strdup(file_name);
    if (*copy == nullptr) {
        return PAM_BUF_ERR;
    }
    _pam_ascii_lowercase(*copy);
    return PAM_SUCCESS;
}
