// The application's two operation entry points: authenticate and set
// credentials. Authentication drops the tokens around the walk and holds a
// failed caller back by the requested delay.
#include "application/pam_app_entry.h"
#include "dispatch/pam_delay.h"
#include "stores/pam_stores.h"

int pam_authenticate(pam_handle_t *pamh, int flags)
{
    int gate = _pam_app_entry_gate(pamh, "pam_authenticate");
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    // A call that resumes an interrupted walk keeps its tokens and its timer.
    if (pamh->resume_state.choice == 0) {
        _pam_clear_tokens(pamh);
        _pam_delay_start(pamh);
    }
    const int result = _pam_dispatch_admitted(pamh, flags, CHOICE_AUTHENTICATE);
    if (result != PAM_INCOMPLETE) {
        _pam_clear_tokens(pamh);
        _pam_delay_wait(pamh, result);
    }
    return result;
}

int pam_setcred(pam_handle_t *pamh, int flags)
{
    int gate = _pam_app_entry_gate(pamh, "pam_setcred");
    if (gate != PAM_SUCCESS) {
        return gate;
    }
    if (flags == 0) {
        flags = PAM_ESTABLISH_CRED;
    }
    return _pam_dispatch_admitted(pamh, flags, CHOICE_SETCRED);
}
