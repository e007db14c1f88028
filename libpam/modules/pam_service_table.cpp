// The handle's service table made ready for a load and torn down: the
// handler chains (each handler's arguments wiped), the loaded modules, and
// the table itself.
#include <syslog.h>

#include <cstdlib>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_handler_blocks.h"
#include "modules/pam_loader.h"
#include "modules/pam_module_index.h"
#include "record/pam_null_handle.h"
#include "modules/pam_inspector.h"
#include "util/pam_wipe.h"
#include "record/pam_operations.h"

namespace {

void release_modules(pam_handle_t *pamh)
{
    service_stack &table = pamh->service_table;
    for (int i = 0; i < table.modules_used; ++i) {
        loaded_module &entry = table.modules[i];
        _pam_wipe_free(entry.path);
        if (entry.module_type == MODULE_DYNAMIC) {
            // Nothing useful can be done about a failing close at teardown.
            (void)_pam_module_close(pamh, entry.dl_handle);
        }
        entry.dl_handle = nullptr;
    }
    table.modules_used = 0;
    _pam_module_index_forget_paths(pamh);
    // A later open may get the same loader handle for another object.
    _pam_module_index_forget_entries(pamh);
}

// A module that could not be opened holds nothing that can be called; the
// next load tries its path again.
void forget_faulty_modules(pam_handle_t *pamh)
{
    service_stack &table = pamh->service_table;
    int kept = 0;
    for (int i = 0; i < table.modules_used; ++i) {
        loaded_module &entry = table.modules[i];
        if (entry.module_type == MODULE_FAULTY) {
            _pam_wipe_free(entry.path);
            continue;
        }
        table.modules[kept++] = entry;
    }
    if (kept != table.modules_used) {
        _pam_module_index_forget_paths(pamh);
    }
    table.modules_used = kept;
}

void release_argv(handler *h)
{
    // Module arguments may carry secrets; wipe them before the block goes.
    for (int i = 0; h->argv != nullptr && i < h->argc; ++i) {
        _pam_wipe_string(h->argv[i]);
    }
    if (h->argv != _pam_embedded_argv(h)) {
        std::free(h->argv);
    }
    h->argv = nullptr;
}

void release_chain(const pam_handle_t *pamh, handler *&head)
{
    handler *h = head;
    const handler_block *cursor = nullptr;
    while (h != nullptr) {
        handler *next = h->next;
        release_argv(h);
        // The name lives in the record's own room; the second of a pair
        // uses its partner's (as it reads its partner's cached result),
        // which may be wiped already.
        if (h->cached_retval_ref == &h->cached_retval) {
            _pam_wipe_string(h->mod_name);
        }
        // Records in the handler blocks go with their blocks.
        if (!_pam_in_handler_blocks(pamh, h, &cursor)) {
            std::free(h);
        }
        h = next;
    }
    head = nullptr;
}

void release_chains(const pam_handle_t *pamh, chain_set &chains)
{
    visit_chains(chains, [pamh](handler *&head) { release_chain(pamh, head); });
}

}  // namespace

bool _pam_ready_module_table(pam_handle_t *pamh)
{
    service_stack &table = pamh->service_table;
    if (table.modules != nullptr) {
        return true;
    }
    table.modules =
        static_cast<loaded_module *>(std::calloc(kPamModuleTableStep, sizeof(loaded_module)));
    if (table.modules == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "_pam_init_handlers: no memory loading module");
        return false;
    }
    table.modules_allocated = kPamModuleTableStep;
    table.modules_used = 0;
    return true;
}

void _pam_clear_service_table(pam_handle_t *pamh)
{
    struct service_stack &table = pamh->service_table;
    table.modules = nullptr;
    table.modules_allocated = 0;
    table.modules_used = 0;
    table.handlers_loaded = 0;
    table.conf = chain_set{};
    table.other = chain_set{};
    pamh->conf_tails = chain_set{};
    pamh->other_tails = chain_set{};
    for (module_entries &cached : pamh->entry_cache) {
        cached = module_entries{};
    }
    pamh->module_index = module_lookup_index{};
}

void _pam_release_chains(pam_handle_t *pamh)
{
    service_stack &table = pamh->service_table;
    release_chains(pamh, table.conf);
    release_chains(pamh, table.other);
    _pam_reuse_handler_blocks(pamh);
    pamh->conf_tails = chain_set{};
    pamh->other_tails = chain_set{};
    table.handlers_loaded = 0;
    forget_faulty_modules(pamh);
}

int _pam_free_handlers(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        _pam_null_handle("_pam_free_handlers");
        return PAM_SYSTEM_ERR;
    }
    service_stack &table = pamh->service_table;
    // Modules go first; no entry function runs during teardown.
    release_modules(pamh);
    _pam_release_chains(pamh);
    _pam_free_handler_blocks(pamh);
    std::free(table.modules);
    table.modules = nullptr;
    table.modules_allocated = 0;
    _pam_module_index_release(pamh);
    return PAM_SUCCESS;
}
