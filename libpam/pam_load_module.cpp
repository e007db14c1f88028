// The handle's table of loaded modules: opening each module path once per
// load, and tearing down the table together with every handler chain.
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "pam_inspector.h"
#include "pam_internal.h"
#include "pam_printable.h"

namespace {

constexpr int kModuleTableStep = 4;
constexpr char kIsaMarker[] = "$ISA";
constexpr char kIsaReplacement[] = "../../lib/security";

// The table entry already opened (or found faulty) for exactly this path.
loaded_module *find_module(pam_handle_t *pamh, const char *path)
{
    pam_service_table &table = pamh->service_table;
    for (int i = 0; i < table.modules_used; ++i) {
        if (std::strcmp(table.modules[i].path, path) == 0) {
            return &table.modules[i];
        }
    }
    return nullptr;
}

// Makes room for one more entry; false (table unchanged) when out of memory.
bool reserve_module_slot(pam_handle_t *pamh)
{
    pam_service_table &table = pamh->service_table;
    if (table.modules_used < table.modules_allocated) {
        return true;
    }
    size_t capacity = static_cast<size_t>(table.modules_allocated) + kModuleTableStep;
    void *grown = std::realloc(table.modules, capacity * sizeof(loaded_module));
    if (grown == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "realloc returned NULL in _pam_load_module");
        return false;
    }
    table.modules = static_cast<loaded_module *>(grown);
    table.modules_allocated += kModuleTableStep;
    return true;
}

// The loader reads whatever the path names: a FIFO would hold it (and the
// caller) forever, a device would feed it without end. Only a regular file
// is handed over; `refused` tells the caller why nothing was opened.
void *open_module_file(const pam_handle_t *pamh, const char *path, bool &refused)
{
    struct stat info {};
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        refused = true;
        return nullptr;
    }
    return _pam_module_open(pamh, path);
}

// Second attempt for a path naming the instruction-set directory: the first
// "$ISA" becomes the relative path of the module directory.
void *open_with_isa_replaced(pam_handle_t *pamh, const char *path, bool &refused)
{
    const char *marker = std::strstr(path, kIsaMarker);
    if (marker == nullptr) {
        return nullptr;
    }
    size_t before = static_cast<size_t>(marker - path);
    const char *after = marker + sizeof kIsaMarker - 1;
    size_t length = before + sizeof kIsaReplacement - 1 + std::strlen(after);
    char *isa_path = static_cast<char *>(std::malloc(length + 1));
    if (isa_path == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "no memory for module path");
        return nullptr;
    }
    std::memcpy(isa_path, path, before);
    std::memcpy(isa_path + before, kIsaReplacement, sizeof kIsaReplacement - 1);
    std::strcpy(isa_path + before + sizeof kIsaReplacement - 1, after);
    void *dl_handle = open_module_file(pamh, isa_path, refused);
    std::free(isa_path);
    return dl_handle;
}

void release_modules(pam_handle_t *pamh)
{
    pam_service_table &table = pamh->service_table;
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
}

// A module that could not be opened holds nothing that can be called; the
// next load tries its path again.
void forget_faulty_modules(pam_handle_t *pamh)
{
    pam_service_table &table = pamh->service_table;
    int kept = 0;
    for (int i = 0; i < table.modules_used; ++i) {
        loaded_module &entry = table.modules[i];
        if (entry.module_type == MODULE_FAULTY) {
            _pam_wipe_free(entry.path);
            continue;
        }
        table.modules[kept++] = entry;
    }
    table.modules_used = kept;
}

void release_argv(handler *h)
{
    // Module arguments may carry secrets; wipe them before the block goes.
    for (int i = 0; h->argv != nullptr && i < h->argc; ++i) {
        _pam_wipe_string(h->argv[i]);
    }
    std::free(h->argv);
    h->argv = nullptr;
}

void release_chain(handler *&head)
{
    handler *h = head;
    while (h != nullptr) {
        handler *next = h->next;
        release_argv(h);
        _pam_wipe_free(h->mod_name);
        std::free(h);
        h = next;
    }
    head = nullptr;
}

void release_chains(chain_set &chains)
{
    release_chain(chains.authenticate);
    release_chain(chains.setcred);
    release_chain(chains.acct_mgmt);
    release_chain(chains.open_session);
    release_chain(chains.close_session);
    release_chain(chains.chauthtok);
}

}  // namespace

loaded_module *_pam_load_module(pam_handle_t *pamh, const char *path, int handler_kind)
{
    if (pamh == nullptr || path == nullptr) {
        return nullptr;
    }
    // A module is opened at most once per load; a faulty one is not retried.
    if (loaded_module *known = find_module(pamh, path)) {
        return known;
    }
    if (!reserve_module_slot(pamh)) {
        return nullptr;
    }

    bool refused = false;
    void *dl_handle = open_module_file(pamh, path, refused);
    if (dl_handle == nullptr) {
        dl_handle = open_with_isa_replaced(pamh, path, refused);
    }
    if (dl_handle == nullptr && handler_kind != HANDLER_SILENT_MODULE) {
        pam_syslog(pamh, LOG_ERR, "unable to dlopen(%s): %s", path,
                   refused ? "not a regular file" : _pam_printable(_pam_module_error(pamh)));
        pam_syslog(pamh, LOG_ERR, "adding faulty module: %s", path);
    }

    char *path_copy = _pam_strdup(path);
    if (path_copy == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "no memory for module path");
        if (dl_handle != nullptr) {
            (void)_pam_module_close(pamh, dl_handle);
        }
        return nullptr;
    }
    pam_service_table &table = pamh->service_table;
    loaded_module &entry = table.modules[table.modules_used];
    entry.path = path_copy;
    entry.module_type = dl_handle != nullptr ? MODULE_DYNAMIC : MODULE_FAULTY;
    entry.dl_handle = dl_handle;
    ++table.modules_used;
    return &entry;
}

void _pam_release_chains(pam_handle_t *pamh)
{
    pam_service_table &table = pamh->service_table;
    release_chains(table.conf);
    release_chains(table.other);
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
    pam_service_table &table = pamh->service_table;
    // Modules go first; no entry function runs during teardown.
    release_modules(pamh);
    _pam_release_chains(pamh);
    std::free(table.modules);
    table.modules = nullptr;
    table.modules_allocated = 0;
    return PAM_SUCCESS;
}
