// Fuzz target: a sequence of environment operations on one handle, checked
// against a plain model of the list. Each operation is one byte (its low
// bits pick the operation) followed by a length byte and that many bytes of
// text.
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record/pam_handle.h"
#include "stores/pam_stores.h"
#include "util/pam_wipe.h"

namespace {

// The list as its rules describe it: NAME=value strings in the order the
// names were first set.
class Model {
public:
    // Index of the string whose first `n` bytes equal those of `name` and
    // whose byte n is '=', searching from the newest.
    int find(const std::string &name, size_t n) const
    {
        for (int i = static_cast<int>(vars_.size()) - 1; i >= 0; --i) {
            const std::string &v = vars_[static_cast<size_t>(i)];
            if (v.size() > n && v.compare(0, n, name, 0, n) == 0 && v[n] == '=') {
                return i;
            }
        }
        return -1;
    }
    int put(const std::string &text)
    {
        const size_t n = text.find('=');
        const size_t name_len = n == std::string::npos ? text.size() : n;
        if (name_len == 0) {
            return PAM_BAD_ITEM;
        }
        int match = find(text, name_len);
        if (n == std::string::npos) {
            if (match < 0) {
                return PAM_BAD_ITEM;
            }
            vars_.erase(vars_.begin() + match);
        } else if (match >= 0) {
            vars_[static_cast<size_t>(match)] = text;
        } else {
            vars_.push_back(text);
        }
        return PAM_SUCCESS;
    }
    const char *get(const std::string &name) const
    {
        int match = find(name, name.size());
        return match < 0 ? nullptr : vars_[static_cast<size_t>(match)].c_str() + name.size() + 1;
    }
    const std::vector<std::string> &vars() const { return vars_; }

private:
    std::vector<std::string> vars_;
};

void compare_list(pam_handle_t *pamh, const Model &model)
{
    char **list = pam_getenvlist(pamh);
    fuzzsup::check(list != nullptr, "no list copy");
    size_t i = 0;
    for (; list[i] != nullptr; ++i) {
        fuzzsup::check(i < model.vars().size() && model.vars()[i] == list[i], "list differs");
        _pam_wipe_string(list[i]);
        std::free(list[i]);
    }
    fuzzsup::check(i == model.vars().size(), "list too short");
    std::free(list);
}

void run_sequence(const uint8_t *data, size_t size)
{
    auto *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    fuzzsup::check(pamh != nullptr && _pam_make_env(pamh) == PAM_SUCCESS, "no handle");
    pamh->caller = CALLER_MODULE;
    Model model;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t op = data[pos++];
        size_t len = 0;
        if (pos < size) {
            const uint8_t wanted = data[pos++];
            len = std::min<size_t>(wanted, size - pos);
        }
        std::string text(reinterpret_cast<const char *>(data + pos), len);
        pos += len;
        text.resize(std::strlen(text.c_str()));  // the interface takes C strings
        switch (op % 5) {
        case 0:
        case 1: {
            int rc = pam_putenv(pamh, text.c_str());
            fuzzsup::check(rc == model.put(text), "put result differs");
            break;
        }
        case 2: {
            const char *got = pam_getenv(pamh, text.c_str());
            const char *expected = model.get(text);
            fuzzsup::check((got == nullptr) == (expected == nullptr) &&
                               (got == nullptr || std::strcmp(got, expected) == 0),
                           "get differs");
            fuzzsup::consume_string(got);
            break;
        }
        case 3:
            compare_list(pamh, model);
            break;
        default:
            fuzzsup::check(pam_putenv(pamh, nullptr) == PAM_PERM_DENIED, "null put accepted");
            fuzzsup::check(pam_getenv(pamh, nullptr) == nullptr, "null get answered");
            break;
        }
        const env_record *env = pamh->env_table;
        fuzzsup::check(env->slots_used == static_cast<int32_t>(model.vars().size()) + 1 &&
                           env->slots_used <= env->slots_allocated &&
                           env->vars[env->slots_used - 1] == nullptr,
                       "list record inconsistent");
    }
    compare_list(pamh, model);
    _pam_release_env(pamh);
    std::free(pamh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Twice, each on a fresh handle: nothing may depend on earlier inputs.
    run_sequence(data, size);
    run_sequence(data, size);
    return 0;
}
