// Module data: pointers that modules keep on the handle under a name, each
// handed back to its clean-up function when replaced or when the handle ends.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include <security/pam_modules.h>

#include "stores/pam_data_index.h"
#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "stores/pam_stores.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

int pam_set_data(pam_handle_t *pamh, const char *module_data_name, void *data,
                 void (*cleanup)(pam_handle_t *pamh, void *data, int error_status))
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_set_data");
        return PAM_SYSTEM_ERR;
    }
    // While pam_end hands the data back, nothing stored could ever be
    // cleaned up: the module keeps ownership of what it offers.
    if (module_data_name == nullptr || pamh->caller == CALLER_APPLICATION ||
        pamh->ending != 0) {
        return PAM_SYSTEM_ERR;
    }
    if (pam_data_entry *entry = _pam_data_find(pamh, module_data_name); entry != nullptr) {
        // The new value is in place before the old one's clean-up runs, so a
        // clean-up that stores under this name again replaces the new value
        // (cleaning it up) instead of meeting the old one a second time.
        void *old_data = entry->data;
        auto old_cleanup = entry->cleanup;
        entry->data = data;
        entry->cleanup = cleanup;
        if (old_cleanup != nullptr) {
            old_cleanup(pamh, old_data, PAM_DATA_SUPERSEDED);
        }
        return PAM_SUCCESS;
    }
    auto *entry = static_cast<pam_data_entry *>(std::calloc(1, sizeof(pam_data_entry)));
    if (entry == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "pam_set_data: cannot allocate data entry");
        return PAM_BUF_ERR;
    }
    entry->name = _pam_strdup(module_data_name);
    if (entry->name == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "pam_set_data: no memory for data name");
        std::free(entry);
        return PAM_BUF_ERR;
    }
    entry->data = data;
    entry->cleanup = cleanup;
    entry->next = pamh->data_list;
    pamh->data_list = entry;
    _pam_data_index_add(pamh, entry);
    return PAM_SUCCESS;
}

int pam_get_data(const pam_handle_t *pamh, const char *module_data_name, const void **data)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_get_data");
        return PAM_SYSTEM_ERR;
    }
    if (module_data_name == nullptr || pamh->caller == CALLER_APPLICATION) {
        return PAM_SYSTEM_ERR;
    }
    const pam_data_entry *entry = _pam_data_find(pamh, module_data_name);
    if (entry == nullptr) {
        return PAM_NO_MODULE_DATA;
    }
    *data = entry->data;
    return PAM_SUCCESS;
}

void _pam_free_data(pam_handle_t *pamh, int status)
{
    if (pamh == nullptr) {
        _pam_null_handle("_pam_free_data");
        return;
    }
    // Detached first, so a clean-up that looks at the handle sees an empty store.
    pam_data_entry *entry = pamh->data_list;
    pamh->data_list = nullptr;
    _pam_data_index_release(pamh);
    while (entry != nullptr) {
        pam_data_entry *next = entry->next;
        if (entry->cleanup != nullptr) {
            entry->cleanup(pamh, entry->data, status);
        }
        _pam_wipe_free(entry->name);
        std::free(entry);
        entry = next;
    }
}
