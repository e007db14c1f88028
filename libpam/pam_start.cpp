// Starting a transaction: the handle, its copies of the service, user,
// configuration directory and conversation, the environment list and the
// handler chains.
#include <syslog.h>

#include <cstdlib>

#include "pam_internal.h"

namespace {

// Releases what a failed start had copied into the handle, then the handle.
int abandon_start(pam_handle_t **pamh, int result)
{
    pam_handle_t *h = *pamh;
    std::free(h->conv);
    _pam_wipe_free(h->service);
    _pam_wipe_free(h->user);
    _pam_wipe_free(h->confdir);
    std::free(h);
    *pamh = nullptr;
    return result;
}

// Copies an optional string; false only when a non-null source could not be copied.
bool copy_optional(const char *source, char *&target)
{
    target = _pam_strdup(source);
    return source == nullptr || target != nullptr;
}

}  // namespace

void _pam_clear_service_table(pam_handle_t *pamh)
{
    struct pam_service_table &table = pamh->service_table;
    table.modules = nullptr;
    table.modules_allocated = 0;
    table.modules_used = 0;
    table.handlers_loaded = 0;
    table.conf = chain_set{};
    table.other = chain_set{};
    pamh->conf_tails = chain_set{};
    pamh->other_tails = chain_set{};
}

int pam_start_confdir(const char *service_name, const char *user,
                      const struct pam_conv *pam_conversation, const char *confdir,
                      pam_handle_t **pamh)
{
    if (pamh == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_start: invalid argument: pamh == NULL");
        return PAM_SYSTEM_ERR;
    }
    if (service_name == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_start: invalid argument: service == NULL");
        return PAM_SYSTEM_ERR;
    }
    if (pam_conversation == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_start: invalid argument: conv == NULL");
        return PAM_SYSTEM_ERR;
    }

    pam_handle_t *h = *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    if (h == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_start: calloc failed for *pamh");
        return PAM_BUF_ERR;
    }
    h->caller = CALLER_APPLICATION;

    const int taken = _pam_service_name_copy(service_name, &h->service);
    if (taken == PAM_BAD_ITEM) {
        pam_syslog(h, LOG_CRIT, "pam_start: invalid argument: service name");
        return abandon_start(pamh, PAM_SYSTEM_ERR);
    }
    if (taken != PAM_SUCCESS) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for service name");
        return abandon_start(pamh, PAM_BUF_ERR);
    }
    if (!copy_optional(user, h->user)) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for user");
        return abandon_start(pamh, PAM_BUF_ERR);
    }
    if (!copy_optional(confdir, h->confdir)) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for confdir");
        return abandon_start(pamh, PAM_BUF_ERR);
    }

    // The remaining items, delay function, resumption and audit state and
    // the X-authorisation record start empty: calloc zeroed them.
    h->conv = static_cast<struct pam_conv *>(std::malloc(sizeof(struct pam_conv)));
    if (h->conv == nullptr) {
        pam_syslog(h, LOG_CRIT, "pam_start: malloc failed for pam_conv");
        return abandon_start(pamh, PAM_BUF_ERR);
    }
    *h->conv = *pam_conversation;
    h->data_list = nullptr;

    if (_pam_make_env(h) != PAM_SUCCESS) {
        pam_syslog(h, LOG_ERR, "pam_start: failed to initialize environment");
        return abandon_start(pamh, PAM_ABORT);
    }
    _pam_delay_reset(h);
    _pam_clear_service_table(h);
    if (_pam_init_handlers(h) != PAM_SUCCESS) {
        pam_syslog(h, LOG_ERR, "pam_start: failed to initialize handlers");
        // A failed start leaves no module loaded and no chain behind.
        _pam_free_handlers(h);
        _pam_release_env(h);
        return abandon_start(pamh, PAM_ABORT);
    }
    return PAM_SUCCESS;
}

int pam_start(const char *service_name, const char *user, const struct pam_conv *pam_conversation,
              pam_handle_t **pamh)
{
    return pam_start_confdir(service_name, user, pam_conversation, nullptr, pamh);
}
