// Lookups over the handle's module table that cost the same however many
// modules a stack names: a module's table position by its path, and the
// remembered entry functions of every module (the handle holds the first
// PAM_ENTRY_CACHE_SIZE; the rest live in a block grown with the table).
// Without them each line compared its module path with every module
// opened so far, and past eight modules each line looked its entry
// functions up in the loader again. Both are only a help: when their
// memory cannot be had the table is searched, or the loader asked, as
// before, so nothing fails for their sake.
#ifndef LIBPAM_PAM_MODULE_INDEX_H
#define LIBPAM_PAM_MODULE_INDEX_H

#include <cstring>

#include "record/pam_handle.h"

// Tables of up to this many modules are searched entry by entry: the
// usual stack names a handful, and every line asks.
inline constexpr int kPamUnindexedModules = 8;

// The table entry for exactly `path`, or null.
loaded_module *_pam_find_indexed_module(pam_handle_t *pamh, const char *path);
inline loaded_module *_pam_find_module(pam_handle_t *pamh, const char *path)
{
    service_stack &table = pamh->service_table;
    if (table.modules_used > kPamUnindexedModules) {
        return _pam_find_indexed_module(pamh, path);
    }
    for (int i = 0; i < table.modules_used; ++i) {
        if (std::strcmp(table.modules[i].path, path) == 0) {
            return &table.modules[i];
        }
    }
    return nullptr;
}

// Records that the table's last entry was just added.
void _pam_module_index_add(pam_handle_t *pamh);

// The table's paths moved or went away: the path index is given up (made
// again when next needed).
void _pam_module_index_forget_paths(pam_handle_t *pamh);

// The remembered entry functions of `module` (an entry of the table),
// emptied when the slot last served another opened object; null when no
// slot can be had (the caller then asks the loader each time).
module_entries *_pam_module_entries_slow(pam_handle_t *pamh, const loaded_module *module);
// Every line asks: the common case (one of the first modules, its slot
// already its own) stays inline.
inline module_entries *_pam_module_entries(pam_handle_t *pamh, const loaded_module *module)
{
    const auto position = static_cast<size_t>(module - pamh->service_table.modules);
    if (position < PAM_ENTRY_CACHE_SIZE && pamh->entry_cache[position].dl_handle == module->dl_handle) {
        return &pamh->entry_cache[position];
    }
    return _pam_module_entries_slow(pamh, module);
}

// Forgets every remembered entry function (the modules were closed).
void _pam_module_index_forget_entries(pam_handle_t *pamh);

// Frees what the index holds.
void _pam_module_index_release(pam_handle_t *pamh);

#endif
