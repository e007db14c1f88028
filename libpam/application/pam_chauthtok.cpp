// Changing the authentication token: a preliminary pass in which every
// module checks that it could change the token, then the update pass.
#include <syslog.h>

#include "application/pam_app_entry.h"
#include "stores/pam_stores.h"

namespace {

// The pass flags belong to the library; an application that sets them
// could skip the preliminary check.
constexpr int kPassFlags = PAM_PRELIM_CHECK | PAM_UPDATE_AUTHTOK;

// Runs one pass over the password chain. The pass stays recorded on the
// handle while it is under way, so that modules can tell the update pass
// and a PAM_INCOMPLETE resumes this same pass.
int run_pass(pam_handle_t *pamh, int flags, int pass)
{
    pamh->chauthtok_pass = pass;
    return _pam_dispatch_admitted(pamh, flags | pass, CHOICE_CHAUTHTOK);
}

}  // namespace

int pam_chauthtok(pam_handle_t *pamh, int flags)
{
    int gate = _pam_app_entry_gate(pamh, "pam_chauthtok");
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    if ((flags & kPassFlags) != 0) {
        pam_syslog(pamh, LOG_ERR,
                   "pam_chauthtok: PAM_PRELIM_CHECK or PAM_UPDATE_AUTHTOK set by application");
        return PAM_SYSTEM_ERR;
    }
    int result = PAM_SUCCESS;
    // A call that resumes an interrupted update pass must not check again:
    // the preliminary pass of this change already succeeded.
    if (pamh->chauthtok_pass != PAM_UPDATE_AUTHTOK) {
        result = run_pass(pamh, flags, PAM_PRELIM_CHECK);
    }
    if (result == PAM_SUCCESS) {
        result = run_pass(pamh, flags, PAM_UPDATE_AUTHTOK);
    }
    if (result != PAM_INCOMPLETE) {
        pamh->chauthtok_pass = 0;
        _pam_clear_tokens(pamh);
    }
    return result;
}
