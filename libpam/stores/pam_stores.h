// What the handle stores for modules and the application: tokens,
// environment, module data.
#ifndef LIBPAM_PAM_STORES_H
#define LIBPAM_PAM_STORES_H

#include "record/pam_handle.h"

extern "C" {

// Wipes and frees both token items. Non-null handle.
void _pam_clear_tokens(pam_handle_t *pamh);

// Gives the handle an empty environment list. PAM_SUCCESS; PAM_BUF_ERR when
// out of memory (nothing allocated is kept); PAM_ABORT for a null handle.
int _pam_make_env(pam_handle_t *pamh);

// Wipes and frees the environment list. Non-null handle.
void _pam_release_env(pam_handle_t *pamh);

// Hands every module data entry to its clean-up with `status`, then frees
// the entries. The store is detached first, so a clean-up sees it empty.
void _pam_free_data(pam_handle_t *pamh, int status);

}  // extern "C"

#endif
