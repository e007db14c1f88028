#include "stores/pam_data_index.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Stores of up to this many entries are searched along the list.
constexpr uint32_t kUnindexedEntries = 8;

// FNV-1a over the name's bytes.
size_t hash_name(const char *name)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char *c = name; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

pam_data_entry *scan(const pam_handle_t *pamh, const char *name)
{
    for (pam_data_entry *entry = pamh->data_list; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->name, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

void insert(pam_data_entry **slots, uint32_t capacity, pam_data_entry *entry)
{
    const size_t mask = capacity - 1;
    size_t at = hash_name(entry->name) & mask;
    while (slots[at] != nullptr) {
        at = (at + 1) & mask;
    }
    slots[at] = entry;
}

// Makes room for `entries` entries (at most half full, so probes stay
// short), indexing the whole list anew; false when memory is short, with
// the index given up until the next try.
bool reserve(pam_handle_t *pamh, uint32_t entries)
{
    data_name_index &index = pamh->data_index;
    if (index.slots != nullptr && entries * 2 <= index.capacity) {
        return true;
    }
    uint32_t capacity = 32;
    while (capacity < entries * 2) {
        capacity *= 2;
    }
    auto *slots = static_cast<pam_data_entry **>(std::calloc(capacity, sizeof(pam_data_entry *)));
    std::free(index.slots);
    index.slots = slots;
    index.capacity = slots != nullptr ? capacity : 0;
    if (slots == nullptr) {
        return false;
    }
    for (pam_data_entry *entry = pamh->data_list; entry != nullptr; entry = entry->next) {
        insert(slots, capacity, entry);
    }
    return true;
}

}  // namespace

pam_data_entry *_pam_data_find(const pam_handle_t *pamh, const char *name)
{
    const data_name_index &index = pamh->data_index;
    if (index.slots == nullptr) {
        return scan(pamh, name);
    }
    const size_t mask = index.capacity - 1;
    for (size_t at = hash_name(name) & mask; index.slots[at] != nullptr; at = (at + 1) & mask) {
        if (std::strcmp(index.slots[at]->name, name) == 0) {
            return index.slots[at];
        }
    }
    return nullptr;
}

void _pam_data_index_add(pam_handle_t *pamh, pam_data_entry *entry)
{
    data_name_index &index = pamh->data_index;
    ++index.entries;
    if (index.entries <= kUnindexedEntries) {
        return;
    }
    const bool indexed_before = index.slots != nullptr && index.entries * 2 <= index.capacity;
    if (!reserve(pamh, index.entries)) {
        return;
    }
    // A fresh index already holds the whole list, the new entry with it.
    if (indexed_before) {
        insert(index.slots, index.capacity, entry);
    }
}

void _pam_data_index_release(pam_handle_t *pamh)
{
    std::free(pamh->data_index.slots);
    pamh->data_index = data_name_index{};
}
