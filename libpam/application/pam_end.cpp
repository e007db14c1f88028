// Ending a transaction: module data handed back, chains and modules torn
// down, and everything the handle owns wiped and freed.
#include <cstdlib>

#include "application/pam_app_entry.h"
#include "log/pam_audit.h"
#include "modules/pam_loader.h"
#include "stores/pam_stores.h"
#include "util/pam_wipe.h"
#include "stores/pam_xauth.h"

int pam_end(pam_handle_t *pamh, int pam_status)
{
    // A module cannot end the handle it runs under.
    int gate = _pam_app_entry_gate(pamh, "pam_end");
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    _pam_audit_at_end(pamh);
    // Clean-ups live in the modules: run them before the modules are
    // unloaded, and as modules, so that none can end the handle a second
    // time or run a stack on a handle being torn down.
    pamh->caller = CALLER_MODULE;
    pamh->ending = 1;
    _pam_free_data(pamh, pam_status);
    _pam_free_handlers(pamh);
    _pam_release_env(pamh);

    _pam_wipe_free(pamh->authtok);
    _pam_wipe_free(pamh->oldauthtok);
    _pam_wipe_free(pamh->resume_state.prompt);
    _pam_wipe_free(pamh->service);
    _pam_wipe_free(pamh->user);
    _pam_wipe_free(pamh->confdir);
    _pam_wipe_free(pamh->user_prompt);
    _pam_wipe_free(pamh->tty);
    _pam_wipe_free(pamh->rhost);
    _pam_wipe_free(pamh->ruser);

    std::free(pamh->conv);
    pamh->conv = nullptr;
    pamh->fail_delay.delay_fn = nullptr;
    // A walk interrupted by PAM_INCOMPLETE and never resumed still holds its levels.
    std::free(pamh->resume_state.substates);
    pamh->resume_state.substates = nullptr;

    _pam_wipe_free(pamh->xdisplay);
    _pam_clear_xauth(pamh);
    _pam_wipe_free(pamh->authtok_type);

    std::free(pamh);
    return PAM_SUCCESS;
}
