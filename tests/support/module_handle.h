// A handle built by hand, as a module sees it while a dispatch runs, for
// testing functions that keep module data without starting a transaction.
// On destruction every module-data clean-up runs, as at the end of a handle.
#ifndef TESTS_SUPPORT_MODULE_HANDLE_H
#define TESTS_SUPPORT_MODULE_HANDLE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "pam_internal.h"

class ModuleHandle {
public:
    ModuleHandle() : pamh_(static_cast<pam_handle_t *>(calloc(1, sizeof(pam_handle_t))))
    {
        pamh_->caller = CALLER_MODULE;
    }
    ~ModuleHandle()
    {
        _pam_free_data(pamh_, PAM_SUCCESS);
        free(pamh_);
    }
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;

    pam_handle_t *get() const { return pamh_; }
    operator pam_handle_t *() const { return pamh_; }
    void act_as_application() { pamh_->caller = CALLER_APPLICATION; }
    void act_as_module() { pamh_->caller = CALLER_MODULE; }

    // Names of the module-data entries, newest first.
    std::vector<std::string> data_names() const
    {
        std::vector<std::string> names;
        for (const pam_data_entry *e = pamh_->data_list; e != nullptr; e = e->next) {
            names.emplace_back(e->name);
        }
        return names;
    }

private:
    pam_handle_t *pamh_;
};

#endif
