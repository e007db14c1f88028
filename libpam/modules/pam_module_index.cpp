#include "modules/pam_module_index.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// FNV-1a over the path's bytes.
size_t hash_path(const char *path)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char *c = path; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

loaded_module *scan(pam_handle_t *pamh, const char *path)
{
    service_stack &table = pamh->service_table;
    for (int i = 0; i < table.modules_used; ++i) {
        if (std::strcmp(table.modules[i].path, path) == 0) {
            return &table.modules[i];
        }
    }
    return nullptr;
}

void insert(module_lookup_index &index, const service_stack &table, int position)
{
    const size_t mask = index.by_path_capacity - 1;
    size_t at = hash_path(table.modules[position].path) & mask;
    while (index.by_path[at] != 0) {
        at = (at + 1) & mask;
    }
    index.by_path[at] = position + 1;
}

// Indexes every path of the table, at most half full; false (no index)
// when memory is short.
bool build(pam_handle_t *pamh)
{
    module_lookup_index &index = pamh->module_index;
    const service_stack &table = pamh->service_table;
    uint32_t capacity = 32;
    while (capacity < 2 * static_cast<uint32_t>(table.modules_used)) {
        capacity *= 2;
    }
    std::free(index.by_path);
    index.by_path = static_cast<int32_t *>(std::calloc(capacity, sizeof(int32_t)));
    index.by_path_capacity = index.by_path != nullptr ? capacity : 0;
    if (index.by_path == nullptr) {
        return false;
    }
    for (int i = 0; i < table.modules_used; ++i) {
        insert(index, table, i);
    }
    return true;
}

}  // namespace

loaded_module *_pam_find_indexed_module(pam_handle_t *pamh, const char *path)
{
    service_stack &table = pamh->service_table;
    module_lookup_index &index = pamh->module_index;
    if (index.by_path == nullptr && !build(pamh)) {
        return scan(pamh, path);
    }
    const size_t mask = index.by_path_capacity - 1;
    for (size_t at = hash_path(path) & mask; index.by_path[at] != 0; at = (at + 1) & mask) {
        loaded_module &entry = table.modules[index.by_path[at] - 1];
        if (std::strcmp(entry.path, path) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void _pam_module_index_add(pam_handle_t *pamh)
{
    module_lookup_index &index = pamh->module_index;
    const service_stack &table = pamh->service_table;
    if (index.by_path == nullptr) {
        return;  // made when next needed
    }
    if (2 * static_cast<uint32_t>(table.modules_used) > index.by_path_capacity) {
        _pam_module_index_forget_paths(pamh);
        return;
    }
    insert(index, table, table.modules_used - 1);
}

void _pam_module_index_forget_paths(pam_handle_t *pamh)
{
    module_lookup_index &index = pamh->module_index;
    std::free(index.by_path);
    index.by_path = nullptr;
    index.by_path_capacity = 0;
}

module_entries *_pam_module_entries_slow(pam_handle_t *pamh, const loaded_module *module)
{
    const auto position = static_cast<uint32_t>(module - pamh->service_table.modules);
    module_lookup_index &index = pamh->module_index;
    module_entries *slot = nullptr;
    if (position < PAM_ENTRY_CACHE_SIZE) {
        slot = &pamh->entry_cache[position];
    } else {
        const uint32_t extra = position - PAM_ENTRY_CACHE_SIZE;
        if (extra >= index.more_entries_allocated) {
            uint32_t allocated = index.more_entries_allocated != 0 ? index.more_entries_allocated : 8;
            while (allocated <= extra) {
                allocated *= 2;
            }
            void *grown = std::realloc(index.more_entries, allocated * sizeof(module_entries));
            if (grown == nullptr) {
                return nullptr;
            }
            index.more_entries = static_cast<module_entries *>(grown);
            for (uint32_t i = index.more_entries_allocated; i < allocated; ++i) {
                index.more_entries[i] = module_entries{};
            }
            index.more_entries_allocated = allocated;
        }
        slot = &index.more_entries[extra];
    }
    // Table entries move when faulty ones are dropped: a slot remembers
    // which opened object its functions came from.
    if (slot->dl_handle != module->dl_handle) {
        *slot = module_entries{};
        slot->dl_handle = module->dl_handle;
    }
    return slot;
}

void _pam_module_index_forget_entries(pam_handle_t *pamh)
{
    for (module_entries &cached : pamh->entry_cache) {
        cached = module_entries{};
    }
    module_lookup_index &index = pamh->module_index;
    for (uint32_t i = 0; i < index.more_entries_allocated; ++i) {
        index.more_entries[i] = module_entries{};
    }
}

void _pam_module_index_release(pam_handle_t *pamh)
{
    _pam_module_index_forget_paths(pamh);
    std::free(pamh->module_index.more_entries);
    pamh->module_index.more_entries = nullptr;
    pamh->module_index.more_entries_allocated = 0;
}
