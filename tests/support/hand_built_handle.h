// A handle built by hand, without reading any configuration: enough for the
// items, the environment list and module data. Ended through pam_end.
#ifndef TESTS_UNIT_HAND_BUILT_HANDLE_H
#define TESTS_UNIT_HAND_BUILT_HANDLE_H

#include <security/pam_modules.h>

#include <cstdlib>

#include "pam_internal.h"

class HandBuiltHandle {
public:
    explicit HandBuiltHandle(int caller = CALLER_APPLICATION)
        : h_(static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t))))
    {
        if (h_ != nullptr) {
            h_->caller = caller;
            _pam_make_env(h_);
        }
    }
    ~HandBuiltHandle() { end(PAM_SUCCESS); }
    HandBuiltHandle(const HandBuiltHandle &) = delete;
    HandBuiltHandle &operator=(const HandBuiltHandle &) = delete;

    pam_handle_t *get() const { return h_; }
    pam_handle_t *operator->() const { return h_; }
    operator pam_handle_t *() const { return h_; }

    // Ends the handle now (as the application) and returns pam_end's result.
    int end(int status)
    {
        if (h_ == nullptr) {
            return PAM_SUCCESS;
        }
        h_->caller = CALLER_APPLICATION;
        int rc = pam_end(h_, status);
        h_ = nullptr;
        return rc;
    }

    // Runs `body` as if a module held the handle, then gives it back.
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

private:
    pam_handle_t *h_;
};

#endif
