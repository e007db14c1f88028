// The X-authorisation item (PAM_XAUTHDATA): a record whose name and data the
// handle owns and wipes.
#ifndef LIBPAM_PAM_XAUTH_H
#define LIBPAM_PAM_XAUTH_H

#include <security/pam_modules.h>

#include "record/pam_handle.h"

extern "C" {

// Replaces the handle's record by own copies of `record`'s name and data
// (name_len and data_len kept as given). The old name and data are wiped
// and freed in every case. A null record clears the item: PAM_SUCCESS.
// A null name or data, or a copy that cannot be made, leaves the item all
// zeros: PAM_BUF_ERR. Passing the handle's own record changes nothing.
int _pam_set_xauth(pam_handle_t *pamh, const struct pam_x_auth_record *record);

// Wipes and frees the stored name and data (data_len bytes of the data)
// and sets the whole record to zero.
void _pam_clear_xauth(pam_handle_t *pamh);

}  // extern "C"

#endif
