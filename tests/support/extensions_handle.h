// A handle built by hand as a module sees it in the middle of a stack:
// caller CALLER_MODULE, a conversation, and the running module's
// arguments. Enough for prompts and token retrieval without reading any
// configuration.
#ifndef TESTS_UNIT_EXTENSIONS_HANDLE_H
#define TESTS_UNIT_EXTENSIONS_HANDLE_H

#include <security/pam_modules.h>

#include <cstdlib>

#include "pam_internal.h"

class ModuleHeldHandle {
public:
    // `conv` stays the caller's; it must outlive the handle.
    explicit ModuleHeldHandle(pam_conv *conv)
        : h_(static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t))))
    {
        if (h_ != nullptr) {
            h_->caller = CALLER_MODULE;
            h_->conv = conv;
        }
    }
    ~ModuleHeldHandle()
    {
        if (h_ == nullptr) {
            return;
        }
        // Tokens go through the item store so they are wiped as always.
        h_->caller = CALLER_MODULE;
        pam_set_item(h_, PAM_AUTHTOK, nullptr);
        pam_set_item(h_, PAM_OLDAUTHTOK, nullptr);
        h_->conv = nullptr;
        std::free(h_);
    }
    ModuleHeldHandle(const ModuleHeldHandle &) = delete;
    ModuleHeldHandle &operator=(const ModuleHeldHandle &) = delete;

    pam_handle_t *get() const { return h_; }
    pam_handle_t *operator->() const { return h_; }
    operator pam_handle_t *() const { return h_; }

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

private:
    pam_handle_t *h_;
};

#endif
