// An index of the environment list's names, kept in the same allocation as
// the list's slots: after the slots_allocated pointers, a hash table of
// slot numbers, so that setting or finding a name does not compare it
// with every stored variable (filling a list stays linear in its length).
// Sharing the allocation keeps the list's memory behaviour that of a plain
// list: one block, grown and freed as one.
#ifndef LIBPAM_PAM_ENV_INDEX_H
#define LIBPAM_PAM_ENV_INDEX_H

#include <cstddef>

#include "record/pam_handle.h"

// slots_used counts the variables plus the null slot that ends the list, so
// the last variable sits at slots_used - 2 (-1 for an empty list).
inline int _pam_env_last_var(const env_record *env) { return env->slots_used - 2; }

// Bytes of the block holding `slots` slots and their index.
size_t _pam_env_block_size(int slots);

// Fills the index of `env` from its slots 0 to _pam_env_last_var (the index
// area starts zeroed or is cleared here).
void _pam_env_index_rebuild(env_record *env);

// Records that slot `slot` now holds a variable of a name not yet indexed.
void _pam_env_index_add(env_record *env, int slot);

// Slot of the variable whose name is the `name_len` bytes at `name`, or -1.
// A name holding '=' is compared with every variable as the list always
// did, so what matches does not change.
int _pam_env_index_find(const env_record *env, const char *name, size_t name_len);

#endif
