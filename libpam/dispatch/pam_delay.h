// The failure delay around one authentication.
#ifndef LIBPAM_PAM_DELAY_H
#define LIBPAM_PAM_DELAY_H

#include "record/pam_handle.h"

extern "C" {

// Forgets every delay request. Non-null handle.
void _pam_delay_reset(pam_handle_t *pamh);

// Notes the time the authentication starts. Non-null handle.
void _pam_delay_start(pam_handle_t *pamh);

// After an authentication ended in `status`: hands the largest requested
// delay to the application's delay function if it set one, otherwise waits
// it out when `status` is a failure; then resets. Non-null handle.
void _pam_delay_wait(pam_handle_t *pamh, int status);

}  // extern "C"

#endif
