// The handle's table of loaded modules: each module path opened once per
// load. Tearing the table down is pam_service_table.cpp's.
#include <link.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "modules/pam_loader.h"
#include "modules/pam_module_index.h"
#include "util/pam_strdup.h"
#include "modules/pam_inspector.h"
#include "util/pam_printable.h"

namespace {

constexpr char kIsaMarker[] = "$ISA";
constexpr char kIsaReplacement[] = "../../lib/security";

// Makes room for one more entry; false (table unchanged) when out of memory.
bool reserve_module_slot(pam_handle_t *pamh)
{
    service_stack &table = pamh->service_table;
    if (table.modules_used < table.modules_allocated) {
        return true;
    }
    size_t capacity = static_cast<size_t>(table.modules_allocated) + kPamModuleTableStep;
    void *grown = std::realloc(table.modules, capacity * sizeof(loaded_module));
    if (grown == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "realloc returned NULL in _pam_load_module");
        return false;
    }
    table.modules = static_cast<loaded_module *>(grown);
    table.modules_allocated += kPamModuleTableStep;
    return true;
}

// Why a module path gave no module. The loader's text is copied as soon as
// an open fails: the next open (the "$ISA" retry) would replace it, and the
// message names the path as configured.
struct OpenFailure {
    bool refused = false;  // not a regular file
    char reason[256] = "";
};

#if defined(__GLIBC__)
struct NameSearch {
    const char *path;
    bool found;
};

int match_loaded_name(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<NameSearch *>(data);
    if (info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, search->path) == 0) {
        search->found = true;
        return 1;
    }
    return 0;
}
#endif

// Whether the loader holds an object opened under exactly `path`. This C
// library's loader hands such an object back by its name, before it opens
// any file; a process that keeps its modules loaded (a server) then pays
// no path lookup per module and transaction. The Android loader opens a
// path on every call, so there the answer is always no.
bool loaded_under_name(const char *path)
{
#if defined(__GLIBC__)
    NameSearch search{path, false};
    dl_iterate_phdr(match_loaded_name, &search);
    return search.found;
#else
    (void)path;
    return false;
#endif
}

// The loader reads whatever the path names: a FIFO would hold it (and the
// caller) forever, a device would feed it without end. Only a regular file
// is handed over, unless the loader will not read the file at all;
// `failure` tells the caller why nothing was opened.
void *open_module_file(const pam_handle_t *pamh, const char *path, OpenFailure &failure)
{
    // A checking tool's stand-in loader opens nothing: the check stays.
    if (pamh->inspector != nullptr || !loaded_under_name(path)) {
        struct stat info {};
        if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            failure.refused = true;
            return nullptr;
        }
    }
    void *dl_handle = _pam_module_open(pamh, path);
    if (dl_handle == nullptr && failure.reason[0] == '\0') {
        std::snprintf(failure.reason, sizeof failure.reason, "%s",
                      _pam_printable(_pam_module_error(pamh)));
    }
    return dl_handle;
}

// Second attempt for a path naming the instruction-set directory: the first
// "$ISA" becomes the relative path of the module directory.
void *open_with_isa_replaced(pam_handle_t *pamh, const char *path, OpenFailure &failure)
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
    void *dl_handle = open_module_file(pamh, isa_path, failure);
    std::free(isa_path);
    return dl_handle;
}

}  // namespace

loaded_module *_pam_load_module(pam_handle_t *pamh, const char *path, int handler_kind)
{
    if (pamh == nullptr || path == nullptr) {
        return nullptr;
    }
    // A module is opened at most once per load; a faulty one is not retried.
    if (loaded_module *known = _pam_find_module(pamh, path)) {
        return known;
    }
    if (!reserve_module_slot(pamh)) {
        return nullptr;
    }

    OpenFailure failure;
    void *dl_handle = open_module_file(pamh, path, failure);
    if (dl_handle == nullptr) {
        dl_handle = open_with_isa_replaced(pamh, path, failure);
    }
    if (dl_handle == nullptr && handler_kind != HANDLER_SILENT_MODULE) {
        pam_syslog(pamh, LOG_ERR, "unable to dlopen(%s): %s", path,
                   failure.refused ? "not a regular file" : failure.reason);
        pam_syslog(pamh, LOG_ERR, "adding faulty module: %s", path);
        _pam_report_fault(pamh, CONF_FAULT_MODULE_UNLOADABLE, path,
                          failure.refused ? "not a regular file" : failure.reason);
    }

    char *path_copy = _pam_strdup(path);
    if (path_copy == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "no memory for module path");
        if (dl_handle != nullptr) {
            (void)_pam_module_close(pamh, dl_handle);
        }
        return nullptr;
    }
    service_stack &table = pamh->service_table;
    loaded_module &entry = table.modules[table.modules_used];
    entry.path = path_copy;
    entry.module_type = dl_handle != nullptr ? MODULE_DYNAMIC : MODULE_FAULTY;
    entry.dl_handle = dl_handle;
    ++table.modules_used;
    _pam_module_index_add(pamh);
    return &entry;
}
