// Starting and ending a handle a checking tool reads a configuration with.
#include "application/pam_inspect.h"

#include <cstdlib>

#include "config/pam_config.h"
#include "modules/pam_loader.h"
#include "stores/pam_service_name.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

int _pam_start_inspected(const char *service_name, const char *confdir,
                         struct stack_inspector *inspector, pam_handle_t **pamh)
{
    *pamh = nullptr;
    auto *h = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    if (h == nullptr) {
        return PAM_BUF_ERR;
    }
    h->caller = CALLER_APPLICATION;
    _pam_clear_service_table(h);
    // The one rule for service names, as a start applies it.
    const int named = _pam_service_name_copy(service_name, &h->service);
    h->confdir = _pam_strdup(confdir);
    if (named != PAM_SUCCESS || (confdir != nullptr && h->confdir == nullptr)) {
        _pam_end_inspected(h);
        return named == PAM_BAD_ITEM ? PAM_BAD_ITEM : PAM_BUF_ERR;
    }
    h->resume_state.status = PAM_PERM_DENIED;
    h->inspector = inspector;
    *pamh = h;
    return _pam_init_handlers(h) == PAM_SUCCESS ? PAM_SUCCESS : PAM_ABORT;
}

void _pam_end_inspected(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        return;
    }
    _pam_free_handlers(pamh);
    std::free(pamh->resume_state.substates);
    _pam_wipe_free(pamh->service);
    _pam_wipe_free(pamh->confdir);
    std::free(pamh);
}
