// Fuzz target: the service-name rule. The input is a name as an application
// or a module could pass it (up to its first zero byte). Whatever it holds,
// the name kept must be one file name inside the configuration directory:
// no '/', never empty, "." or "..", at most 255 bytes, no control
// character, lower-case ASCII letters; and pam_set_item(PAM_SERVICE) must
// keep exactly what the rule gives, or refuse and keep the old name.
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "record/pam_handle.h"
#include "stores/pam_service_name.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

namespace {

// The rule written out a second, naive way.
bool acceptable(const std::string &file_name)
{
    if (file_name.empty() || file_name == "." || file_name == ".." || file_name.size() > 255) {
        return false;
    }
    for (char c : file_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string folded(std::string s)
{
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

void check_set_item(const char *name, bool accepted, const std::string &expected)
{
    auto *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    fuzzsup::check(pamh != nullptr, "no memory for the handle");
    pamh->caller = CALLER_APPLICATION;
    pamh->service = _pam_strdup("before");
    pamh->service_table.handlers_loaded = 1;
    const int result = pam_set_item(pamh, PAM_SERVICE, name);
    if (accepted) {
        fuzzsup::check(result == PAM_SUCCESS, "acceptable name refused by pam_set_item");
        fuzzsup::check(expected == pamh->service, "pam_set_item kept another name");
        fuzzsup::check(pamh->service_table.handlers_loaded == 0, "new name left chains loaded");
    } else {
        fuzzsup::check(result == PAM_BAD_ITEM, "bad name not refused by pam_set_item");
        fuzzsup::check(std::strcmp(pamh->service, "before") == 0, "refused name changed the item");
        fuzzsup::check(pamh->service_table.handlers_loaded == 1, "refused name dropped chains");
    }
    _pam_wipe_free(pamh->service);
    std::free(pamh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const char *name = input.c_str();
    const char *slash = std::strrchr(name, '/');
    const std::string file_name = slash != nullptr ? slash + 1 : name;
    const bool accepted = acceptable(file_name);

    char *copy = nullptr;
    const int result = _pam_service_name_copy(name, &copy);
    if (accepted) {
        fuzzsup::check(result == PAM_SUCCESS && copy != nullptr, "acceptable name refused");
        fuzzsup::check(folded(file_name) == copy, "kept name is not the folded last component");
        fuzzsup::check(std::strchr(copy, '/') == nullptr, "kept name holds a '/'");
        fuzzsup::consume_string(copy);
    } else {
        fuzzsup::check(result == PAM_BAD_ITEM && copy == nullptr, "bad name not refused");
    }
    _pam_wipe_free(copy);

    check_set_item(name, accepted, accepted ? folded(file_name) : std::string());
    return 0;
}
