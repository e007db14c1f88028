// The module loader and the handle's service table: modules opened once
// per path, and the table and chains torn down.
#ifndef LIBPAM_PAM_LOADER_H
#define LIBPAM_PAM_LOADER_H

#include "record/pam_handle.h"

// Entries the module table grows by, and starts with.
inline constexpr int kPamModuleTableStep = 4;

extern "C" {

// The table entry for `path`, opening it on first use; a path that cannot be
// opened is kept as a faulty entry (logged unless `handler_kind` is the
// silent kind). The entry belongs to the handle. Null when out of memory or
// for a null handle or path.
struct loaded_module *_pam_load_module(pam_handle_t *pamh, const char *path, int handler_kind);

// Gives the handle an empty module table of kPamModuleTableStep entries
// unless it has one (a table outlives the chains of a load). False, logged,
// when out of memory.
bool _pam_ready_module_table(pam_handle_t *pamh);

// Sets the handle's service table and chain tails to empty without freeing
// anything: for a handle whose fields hold nothing yet.
void _pam_clear_service_table(pam_handle_t *pamh);

// Frees both chain sets and marks the configuration not loaded, but keeps
// every module that was opened: module data clean-ups, delay functions and
// conversations that modules handed to the handle may still point into
// them, so only _pam_free_handlers (at the end of the handle) unloads.
void _pam_release_chains(pam_handle_t *pamh);

// Closes every module, frees the chains and the module table. PAM_SUCCESS;
// PAM_SYSTEM_ERR (and the null-handle line) for a null handle.
int _pam_free_handlers(pam_handle_t *pamh);

}  // extern "C"

#endif
