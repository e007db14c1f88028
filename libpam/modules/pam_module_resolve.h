// A configuration line's module found for the handle: its name made a
// path, the path opened once per load, and the module's entry functions
// bound to the operations its line serves. Every line runs these: the
// common case stays inline, as it was in the registration.
#ifndef LIBPAM_PAM_MODULE_RESOLVE_H
#define LIBPAM_PAM_MODULE_RESOLVE_H

#include <syslog.h>

#include <cstddef>
#include <cstdint>

#include <security/pam_modules.h>

#include "modules/pam_inspector.h"
#include "modules/pam_loader.h"
#include "modules/pam_module_index.h"
#include "modules/pam_module_path.h"
#include "record/pam_handle.h"
#include "record/pam_operations.h"

// The table entry of the module that `name` (a line's module field) names,
// opened on first use (a module that cannot be opened is kept as a faulty
// entry). Null, already logged, when out of memory.
inline loaded_module *_pam_resolve_module(pam_handle_t *pamh, const char *name, int handler_kind)
{
    module_path_text text;
    const char *path = _pam_module_path(name, text);
    if (path == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc full mod path");
        return nullptr;
    }
    return _pam_load_module(pamh, path, handler_kind);
}

// Logs and reports that `op`'s entry symbol is missing from a module.
void _pam_report_missing_entry(pam_handle_t *pamh, const stack_operation &op);

// The entry function of `module` (opened by the loader) for the operation
// `op`: asked of the loader the first time only (or every time when no
// slot can be had for the module) and remembered; a missing one gives
// null, and is logged and reported for every line that names it.
inline module_entry_fn _pam_bind_entry(pam_handle_t *pamh, const loaded_module *module,
                                     const stack_operation &op)
{
    module_entries *cached = _pam_module_entries(pamh, module);
    module_entry_fn function = nullptr;
    if (cached == nullptr) {
        function = reinterpret_cast<module_entry_fn>(
            _pam_module_symbol(pamh, module->dl_handle, op.entry_symbol));
    } else {
        const auto slot = static_cast<size_t>(op.choice - 1);
        const uint32_t bit = 1U << slot;
        if ((cached->looked_up & bit) == 0) {
            cached->functions[slot] = reinterpret_cast<module_entry_fn>(
                _pam_module_symbol(pamh, module->dl_handle, op.entry_symbol));
            cached->looked_up |= bit;
        }
        function = cached->functions[slot];
    }
    if (function == nullptr) {
        _pam_report_missing_entry(pamh, op);
    }
    return function;
}

#endif
