#include "stores/pam_env_index.h"

#include <cstdint>
#include <cstring>

namespace {

// Index entries are slot + 1; zero marks a free entry.
using Entry = int32_t;

// A power of two at least twice the slots, so probes stay short.
size_t index_capacity(int slots)
{
    size_t capacity = 16;
    while (capacity < 2 * static_cast<size_t>(slots)) {
        capacity *= 2;
    }
    return capacity;
}

Entry *index_of(const env_record *env)
{
    return reinterpret_cast<Entry *>(env->vars + env->slots_allocated);
}

// FNV-1a over the name's bytes.
size_t hash_name(const char *name, size_t name_len)
{
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < name_len; ++i) {
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

size_t name_length(const char *var) { return std::strcspn(var, "="); }

bool names_match(const char *var, const char *name, size_t name_len)
{
    return var != nullptr && std::strncmp(var, name, name_len) == 0 && var[name_len] == '=';
}

// The linear search, newest first, for names the index cannot answer.
int scan(const env_record *env, const char *name, size_t name_len)
{
    for (int i = _pam_env_last_var(env); i >= 0; --i) {
        if (names_match(env->vars[i], name, name_len)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

size_t _pam_env_block_size(int slots)
{
    return static_cast<size_t>(slots) * sizeof(char *) + index_capacity(slots) * sizeof(Entry);
}

void _pam_env_index_rebuild(env_record *env)
{
    std::memset(index_of(env), 0, index_capacity(env->slots_allocated) * sizeof(Entry));
    for (int slot = 0; slot <= _pam_env_last_var(env); ++slot) {
        _pam_env_index_add(env, slot);
    }
}

void _pam_env_index_add(env_record *env, int slot)
{
    const char *var = env->vars[slot];
    if (var == nullptr) {
        return;
    }
    const size_t mask = index_capacity(env->slots_allocated) - 1;
    Entry *index = index_of(env);
    size_t at = hash_name(var, name_length(var)) & mask;
    while (index[at] != 0) {
        at = (at + 1) & mask;
    }
    index[at] = slot + 1;
}

int _pam_env_index_find(const env_record *env, const char *name, size_t name_len)
{
    if (std::memchr(name, '=', name_len) != nullptr) {
        return scan(env, name, name_len);
    }
    const size_t mask = index_capacity(env->slots_allocated) - 1;
    const Entry *index = index_of(env);
    for (size_t at = hash_name(name, name_len) & mask; index[at] != 0; at = (at + 1) & mask) {
        int slot = index[at] - 1;
        if (slot < env->slots_used - 1 && names_match(env->vars[slot], name, name_len)) {
            return slot;
        }
    }
    return -1;
}
