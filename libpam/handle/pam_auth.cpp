// The application's two operation entry points: authenticate and set
// credentials. Authentication drops the tokens around the walk and holds a
// failed caller back by the requested delay.
#include "pam_internal.h"

int pam_authenticate(pam_handle_t *pamh, int flags)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_authenticate");
        return PAM_SYSTEM_ERR;
    }
    if (pamh->caller == CALLER_MODULE) {
        return PAM_SYSTEM_ERR;
    }
    // A call that resumes an interrupted walk keeps its tokens and its timer.
    if (pamh->resume_state.choice == 0) {
        _pam_clear_tokens(pamh);
        _pam_delay_start(pamh);
    }
    const int result = _pam_dispatch(pamh, flags, CHOICE_AUTHENTICATE);
    if (result != PAM_INCOMPLETE) {
        _pam_clear_tokens(pamh);
        _pam_delay_wait(pamh, result);
    }
    return result;
}

int pam_setcred(pam_handle_t *pamh, int flags)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_setcred");
        return PAM_SYSTEM_ERR;
    }
    if (pamh->caller == CALLER_MODULE) {
        return PAM_SYSTEM_ERR;
    }
    if (flags == 0) {
        flags = PAM_ESTABLISH_CRED;
    }
    return _pam_dispatch(pamh, flags, CHOICE_SETCRED);
}

void _pam_clear_tokens(pam_handle_t *pamh)
{
    // The token items are for modules only; act as one for the two calls.
    const int caller = pamh->caller;
    pamh->caller = CALLER_MODULE;
    (void)pam_set_item(pamh, PAM_AUTHTOK, nullptr);
    (void)pam_set_item(pamh, PAM_OLDAUTHTOK, nullptr);
    pamh->caller = caller;
}
