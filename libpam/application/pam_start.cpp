// Starting a transaction: the handle, its copies of the service, user,
// configuration directory and conversation, the environment list and the
// handler chains.
#include <syslog.h>

#include <cstdlib>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_config.h"
#include "dispatch/pam_delay.h"
#include "modules/pam_loader.h"
#include "stores/pam_service_name.h"
#include "stores/pam_stores.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

namespace {

// Owns a handle being started: unless kept, what it had copied is wiped and
// released with it on every path out, and the caller's pointer cleared.
class StartingHandle {
public:
    explicit StartingHandle(pam_handle_t **out) : out_(out) {}
    ~StartingHandle()
    {
        pam_handle_t *h = *out_;
        if (kept_ || h == nullptr) {
            return;
        }
        std::free(h->conv);
        _pam_wipe_free(h->service);
        _pam_wipe_free(h->user);
        _pam_wipe_free(h->confdir);
        std::free(h);
        *out_ = nullptr;
    }
    StartingHandle(const StartingHandle &) = delete;
    StartingHandle &operator=(const StartingHandle &) = delete;
    void keep() { kept_ = true; }

private:
    pam_handle_t **out_;
    bool kept_ = false;
};

// Copies an optional string; false only when a non-null source could not be copied.
bool copy_optional(const char *source, char *&target)
{
    target = _pam_strdup(source);
    return source == nullptr || target != nullptr;
}

int check_start_arguments(const char *service_name, const struct pam_conv *pam_conversation,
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
    return PAM_SUCCESS;
}

// The handle's own copies of the service name, user and configuration directory.
int copy_start_strings(pam_handle_t *h, const char *service_name, const char *user,
                       const char *confdir)
{
    const int taken = _pam_service_name_copy(service_name, &h->service);
    if (taken == PAM_BAD_ITEM) {
        pam_syslog(h, LOG_CRIT, "pam_start: invalid argument: service name");
        return PAM_SYSTEM_ERR;
    }
    if (taken != PAM_SUCCESS) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for service name");
        return PAM_BUF_ERR;
    }
    if (!copy_optional(user, h->user)) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for user");
        return PAM_BUF_ERR;
    }
    if (!copy_optional(confdir, h->confdir)) {
        pam_syslog(h, LOG_CRIT, "pam_start: _pam_strdup failed for confdir");
        return PAM_BUF_ERR;
    }
    return PAM_SUCCESS;
}

int copy_conversation(pam_handle_t *h, const struct pam_conv *pam_conversation)
{
    // The remaining items, delay function, resumption and audit state and
    // the X-authorisation record start empty: calloc zeroed them.
    h->conv = static_cast<struct pam_conv *>(std::malloc(sizeof(struct pam_conv)));
    if (h->conv == nullptr) {
        pam_syslog(h, LOG_CRIT, "pam_start: malloc failed for pam_conv");
        return PAM_BUF_ERR;
    }
    *h->conv = *pam_conversation;
    h->data_list = nullptr;
    return PAM_SUCCESS;
}

// The environment list, an empty delay and the service's chains.
int prepare_stacks(pam_handle_t *h)
{
    if (_pam_make_env(h) != PAM_SUCCESS) {
        pam_syslog(h, LOG_ERR, "pam_start: failed to initialize environment");
        return PAM_ABORT;
    }
    _pam_delay_reset(h);
    _pam_clear_service_table(h);
    if (_pam_init_handlers(h) != PAM_SUCCESS) {
        pam_syslog(h, LOG_ERR, "pam_start: failed to initialize handlers");
        // A failed start leaves no module loaded and no chain behind.
        _pam_free_handlers(h);
        _pam_release_env(h);
        return PAM_ABORT;
    }
    return PAM_SUCCESS;
}

}  // namespace

int pam_start_confdir(const char *service_name, const char *user,
                      const struct pam_conv *pam_conversation, const char *confdir,
                      pam_handle_t **pamh)
{
    const int checked = check_start_arguments(service_name, pam_conversation, pamh);
    if (checked != PAM_SUCCESS) {
        return checked;
    }
    pam_handle_t *h = *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    if (h == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_start: calloc failed for *pamh");
        return PAM_BUF_ERR;
    }
    h->caller = CALLER_APPLICATION;
    StartingHandle start(pamh);
    int result = copy_start_strings(h, service_name, user, confdir);
    if (result == PAM_SUCCESS) {
        result = copy_conversation(h, pam_conversation);
    }
    if (result == PAM_SUCCESS) {
        result = prepare_stacks(h);
    }
    if (result == PAM_SUCCESS) {
        start.keep();
    }
    return result;
}

int pam_start(const char *service_name, const char *user, const struct pam_conv *pam_conversation,
              pam_handle_t **pamh)
{
    return pam_start_confdir(service_name, user, pam_conversation, nullptr, pamh);
}
