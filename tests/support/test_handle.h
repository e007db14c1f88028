// The one hand-built handle of the tests: put in the state a test needs
// without reading any configuration, and ended by the library's own
// pam_end. Whatever a test leaves on it (items, tokens, environment, module
// data, chains and modules read from a configuration directory, a saved
// walk) is released as a real handle's would be, so no test keeps a copy
// of that clean-up. What a test only lends (a conversation, hand-built
// chains) is taken back before the end.
#ifndef TESTS_SUPPORT_TEST_HANDLE_H
#define TESTS_SUPPORT_TEST_HANDLE_H

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pam_internal.h"

// How a TestHandle starts out; every field not named here starts zeroed.
struct HandleShape {
    int caller = CALLER_APPLICATION;
    const char *service = nullptr;  // copied
    const char *confdir = nullptr;  // copied
    // Lent: it stays the test's and must outlive the handle, and so does
    // whatever conversation the test puts in its place directly.
    pam_conv *conversation = nullptr;
    bool environment = false;  // the empty environment list a start makes
    // The configuration counts as read: a dispatch walks whatever chains the
    // test puts on the handle instead of reading files, and those chains
    // stay the test's.
    bool configuration_read = false;
};

class TestHandle {
public:
    explicit TestHandle(const HandleShape &shape = {})
        : h_(static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t))))
    {
        if (h_ == nullptr) {
            std::abort();
        }
        h_->caller = shape.caller;
        h_->service = copy(shape.service);
        h_->confdir = copy(shape.confdir);
        h_->conv = shape.conversation;
        conversation_lent_ = shape.conversation != nullptr;
        chains_lent_ = shape.configuration_read;
        h_->service_table.handlers_loaded = shape.configuration_read ? 1 : 0;
        if (shape.environment) {
            _pam_make_env(h_);
        }
    }
    ~TestHandle() { end(PAM_SUCCESS); }
    TestHandle(const TestHandle &) = delete;
    TestHandle &operator=(const TestHandle &) = delete;

    pam_handle_t *get() const { return h_; }
    pam_handle_t *operator->() const { return h_; }
    operator pam_handle_t *() const { return h_; }

    // Ends the handle now, as the application, and returns pam_end's answer.
    int end(int status)
    {
        if (h_ == nullptr) {
            return PAM_SUCCESS;
        }
        take_back_lent();
        h_->caller = CALLER_APPLICATION;
        const int rc = pam_end(h_, status);
        h_ = nullptr;
        return rc;
    }

    // Runs `body` as if a module held the handle, then restores the caller.
    template <class Body>
    auto as_module(Body body)
    {
        struct Restore {
            pam_handle_t *h;
            int caller;
            ~Restore() { h->caller = caller; }
        } restore{h_, h_->caller};
        h_->caller = CALLER_MODULE;
        return body();
    }

    // The running module's argument vector, as the dispatcher lends it.
    void module_args(int argc, const char **argv)
    {
        h_->module_argc = argc;
        h_->module_argv = argv;
    }

    // As during the update pass of a token change.
    void in_update_pass()
    {
        h_->current_choice = CHOICE_CHAUTHTOK;
        h_->chauthtok_pass = PAM_UPDATE_AUTHTOK;
    }

    // Hand-built chains become the service's authenticate and setcred
    // chains; they stay the test's.
    void lend_chains(handler *authenticate, handler *setcred)
    {
        h_->service_table.conf.authenticate = authenticate;
        h_->service_table.conf.setcred = setcred;
        chains_lent_ = true;
    }

    // The service table and its two sets of chains, as read from files.
    service_stack &table() const { return h_->service_table; }
    chain_set &service_chains() const { return h_->service_table.conf; }
    chain_set &other_chains() const { return h_->service_table.other; }

    // Names of the module-data entries, newest first.
    std::vector<std::string> data_names() const
    {
        std::vector<std::string> names;
        for (const pam_data_entry *e = h_->data_list; e != nullptr; e = e->next) {
            names.emplace_back(e->name);
        }
        return names;
    }

private:
    static char *copy(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

    void take_back_lent()
    {
        if (conversation_lent_) {
            h_->conv = nullptr;
        }
        if (chains_lent_) {
            h_->service_table.conf = chain_set{};
            h_->service_table.other = chain_set{};
            h_->conf_tails = chain_set{};
            h_->other_tails = chain_set{};
        }
    }

    pam_handle_t *h_;
    bool conversation_lent_ = false;
    bool chains_lent_ = false;
};

#endif
