// Items: the named values the application and the modules attach to a handle.
#include <syslog.h>

#include <cstdlib>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "stores/pam_service_name.h"
#include "stores/pam_stores.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"
#include "stores/pam_xauth.h"

namespace {

// The field that holds a plain string item, or null for other codes.
// A template so that the same table serves the const and the mutable handle.
template <class Handle>
auto string_item_field(Handle *pamh, int code) -> decltype(&pamh->service)
{
    switch (code) {
    case PAM_SERVICE: return &pamh->service;
    case PAM_USER: return &pamh->user;
    case PAM_TTY: return &pamh->tty;
    case PAM_RHOST: return &pamh->rhost;
    case PAM_RUSER: return &pamh->ruser;
    case PAM_USER_PROMPT: return &pamh->user_prompt;
    case PAM_XDISPLAY: return &pamh->xdisplay;
    case PAM_AUTHTOK_TYPE: return &pamh->authtok_type;
    default: return nullptr;
    }
}

template <class Handle>
auto token_item_field(Handle *pamh, int code) -> decltype(&pamh->authtok)
{
    switch (code) {
    case PAM_AUTHTOK: return &pamh->authtok;
    case PAM_OLDAUTHTOK: return &pamh->oldauthtok;
    default: return nullptr;
    }
}

bool is_token_item(int code) { return code == PAM_AUTHTOK || code == PAM_OLDAUTHTOK; }

// The service name passes the same rule as at start: a name that could
// reach outside the configuration directory is refused and changes nothing.
int set_service_item(pam_handle_t *pamh, const char *value)
{
    // Handing back the stored name keeps it (it passed the rule already).
    if (value == pamh->service) {
        pamh->service_table.handlers_loaded = 0;
        return PAM_SUCCESS;
    }
    char *copy = nullptr;
    if (value != nullptr) {
        const int taken = _pam_service_name_copy(value, &copy);
        if (taken != PAM_SUCCESS) {
            if (taken == PAM_BAD_ITEM) {
                pam_syslog(pamh, LOG_ERR, "pam_set_item: service name refused");
            }
            return taken;
        }
    }
    _pam_wipe_free(pamh->service);
    pamh->service = copy;
    // Even an unchanged name makes the next operation read the configuration again.
    pamh->service_table.handlers_loaded = 0;
    return PAM_SUCCESS;
}

int set_string_item(pam_handle_t *pamh, int code, char *&field, const char *value)
{
    if (code == PAM_SERVICE) {
        return set_service_item(pamh, value);
    }
    if (value != field) {
        char *copy = _pam_strdup(value);
        if (value != nullptr && copy == nullptr) {
            return PAM_BUF_ERR;
        }
        _pam_wipe_free(field);
        field = copy;
    }
    if (code == PAM_USER || code == PAM_USER_PROMPT) {
        pamh->resume_state.fail_user = 0;
    }
    return PAM_SUCCESS;
}

int set_token_item(pam_handle_t *pamh, char *&field, const char *value)
{
    if (pamh->caller != CALLER_MODULE) {
        return PAM_BAD_ITEM;
    }
    if (value == field) {
        return PAM_SUCCESS;
    }
    // Copy before wiping, so a value that points into the old token survives.
    char *copy = _pam_strdup(value);
    _pam_wipe_free(field);
    if (value != nullptr && copy == nullptr) {
        // Unset, never an empty string: an empty token could pass as typed.
        return PAM_BUF_ERR;
    }
    field = copy;
    return PAM_SUCCESS;
}

int set_conv_item(pam_handle_t *pamh, const struct pam_conv *value)
{
    if (value == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_set_item: attempt to set conv() to NULL");
        return PAM_PERM_DENIED;
    }
    auto *copy = static_cast<struct pam_conv *>(std::malloc(sizeof(struct pam_conv)));
    if (copy == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "pam_set_item: malloc failed for pam_conv");
        return PAM_BUF_ERR;
    }
    *copy = *value;
    std::free(pamh->conv);
    pamh->conv = copy;
    pamh->resume_state.fail_user = 0;
    return PAM_SUCCESS;
}

}  // namespace

int pam_set_item(pam_handle_t *pamh, int item_type, const void *item)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_set_item");
        return PAM_SYSTEM_ERR;
    }
    const auto *text = static_cast<const char *>(item);
    if (char **field = string_item_field(pamh, item_type); field != nullptr) {
        return set_string_item(pamh, item_type, *field, text);
    }
    if (char **field = token_item_field(pamh, item_type); field != nullptr) {
        return set_token_item(pamh, *field, text);
    }
    switch (item_type) {
    case PAM_CONV:
        return set_conv_item(pamh, static_cast<const struct pam_conv *>(item));
    case PAM_DELAY_FN:
        pamh->fail_delay.delay_fn = reinterpret_cast<pam_delay_fn_t>(const_cast<void *>(item));
        return PAM_SUCCESS;
    case PAM_XAUTHDATA:
        return _pam_set_xauth(pamh, static_cast<const struct pam_x_auth_record *>(item));
    default:
        return PAM_BAD_ITEM;
    }
}

int pam_get_item(const pam_handle_t *pamh, int item_type, const void **item)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_get_item");
        return PAM_SYSTEM_ERR;
    }
    if (item == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_item: nowhere to place requested item");
        return PAM_PERM_DENIED;
    }
    *item = nullptr;
    if (is_token_item(item_type) && pamh->caller != CALLER_MODULE) {
        return PAM_BAD_ITEM;
    }
    if (auto field = string_item_field(pamh, item_type); field != nullptr) {
        *item = *field;
        return PAM_SUCCESS;
    }
    if (auto field = token_item_field(pamh, item_type); field != nullptr) {
        *item = *field;
        return PAM_SUCCESS;
    }
    switch (item_type) {
    case PAM_CONV:
        *item = pamh->conv;
        return PAM_SUCCESS;
    case PAM_DELAY_FN:
        *item = reinterpret_cast<const void *>(pamh->fail_delay.delay_fn);
        return PAM_SUCCESS;
    case PAM_XAUTHDATA:
        *item = &pamh->xauth;
        return PAM_SUCCESS;
    default:
        return PAM_BAD_ITEM;
    }
}

void _pam_clear_tokens(pam_handle_t *pamh)
{
    _pam_wipe_free(pamh->authtok);
    _pam_wipe_free(pamh->oldauthtok);
}
