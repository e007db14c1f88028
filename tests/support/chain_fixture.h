// Helpers for tests of the configuration reader and of handler
// registration: reading the chains built on a TestHandle, and the argument
// blocks and action tables the registration takes.
#ifndef TESTS_SUPPORT_CHAIN_FIXTURE_H
#define TESTS_SUPPORT_CHAIN_FIXTURE_H

#include <dlfcn.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "action_table.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "test_handle.h"

namespace chainfx {

inline std::vector<handler *> chain(handler *head)
{
    std::vector<handler *> out;
    for (handler *h = head; h != nullptr; h = h->next) {
        out.push_back(h);
    }
    return out;
}

// The six chains of a set in the order of the function choices.
inline std::vector<handler *> chain_heads(const chain_set &set)
{
    return {set.authenticate, set.setcred,       set.acct_mgmt,
            set.open_session, set.close_session, set.chauthtok};
}

inline size_t handler_count(const chain_set &set)
{
    size_t n = 0;
    for (handler *head : chain_heads(set)) {
        n += chain(head).size();
    }
    return n;
}

inline std::vector<std::string> args_of(const handler *h)
{
    std::vector<std::string> out;
    for (int i = 0; i < h->argc; ++i) {
        out.emplace_back(h->argv[i]);
    }
    return out;
}

inline bool all_actions(const handler *h, int32_t action)
{
    for (int32_t a : h->actions) {
        if (a != action) {
            return false;
        }
    }
    return true;
}

// A library message as the prefixed logger writes it outside a module.
inline bool logged(int level, const std::string &message)
{
    return logcap::has(level | LOG_AUTHPRIV, "pam " + message);
}

// The argument block of `text`, as the configuration reader makes it; the
// block passes to whoever registers it.
struct ArgBlock {
    char **argv = nullptr;
    int argc = 0;
    int size = 0;
    explicit ArgBlock(const char *text) { size = pam_mkargv(text, &argv, &argc); }
};

// Address of `symbol` in a module the library has open (null otherwise),
// looked up independently of the library.
inline void *symbol_of(const std::string &path, const char *symbol)
{
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl == nullptr) {
        return nullptr;
    }
    void *address = dlsym(dl, symbol);
    dlclose(dl);
    return address;
}

}  // namespace chainfx

#endif
