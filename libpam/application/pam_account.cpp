// Account management: is the authenticated user allowed in right now
// (expiry, access times, ...).
#include "application/pam_app_entry.h"

int pam_acct_mgmt(pam_handle_t *pamh, int flags)
{
    return _pam_app_dispatch(pamh, flags, CHOICE_ACCT_MGMT, "pam_acct_mgmt");
}
