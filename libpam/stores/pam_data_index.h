// An index of the module data entries by name. Without it each
// pam_set_data and pam_get_data compared its name with every stored one, so
// a module keeping n items paid n*n/2 comparisons. Small stores are not
// indexed (the list is as fast there), and the index is only a help: when
// it cannot be had for lack of memory the list is searched as before, so
// storing data fails in exactly the cases it always did.
#ifndef LIBPAM_PAM_DATA_INDEX_H
#define LIBPAM_PAM_DATA_INDEX_H

#include "record/pam_handle.h"

// The entry stored under `name`, or null.
pam_data_entry *_pam_data_find(const pam_handle_t *pamh, const char *name);

// Records that `entry` was just put at the head of the handle's data list.
void _pam_data_index_add(pam_handle_t *pamh, pam_data_entry *entry);

// Forgets every entry (the list is being released) and frees the index.
void _pam_data_index_release(pam_handle_t *pamh);

#endif
