// The handle's own environment list: NAME=value strings, kept in the order
// they were first set, each wiped before it is released. Names are found
// through an index kept in the list's own block (pam_env_index.h).
#include <syslog.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "stores/pam_env_index.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "stores/pam_stores.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

namespace {

constexpr int kNoMatch = -1;

// Logs "<function>: no env found" or "...no env-list found" and returns
// false when the list or its array is missing.
bool env_present(const pam_handle_t *pamh, const char *function)
{
    if (pamh->env_table == nullptr) {
        pam_syslog(pamh, LOG_ERR, "%s: no env%s found", function, "");
        return false;
    }
    if (pamh->env_table->vars == nullptr) {
        pam_syslog(pamh, LOG_ERR, "%s: no env%s found", function, "-list");
        return false;
    }
    return true;
}

// Slot of the variable whose NAME is the first `name_len` bytes of `name`;
// kNoMatch when there is none.
int find_variable(const env_record *env, const char *name, size_t name_len)
{
    int slot = _pam_env_index_find(env, name, name_len);
    return slot >= 0 ? slot : kNoMatch;
}

void remove_slot(env_record *env, int slot)
{
    _pam_wipe_free(env->vars[slot]);
    // Moves the later variables and the terminating null down by one.
    auto count = static_cast<size_t>(env->slots_used - 1 - slot);
    std::memmove(&env->vars[slot], &env->vars[slot + 1], count * sizeof(char *));
    --env->slots_used;
    // The later variables moved down a slot; deleting is rare and already
    // moves them all, so the index is simply rebuilt.
    _pam_env_index_rebuild(env);
}

// Makes room for one more variable; false (list unchanged) when out of memory.
bool ensure_free_slot(env_record *env)
{
    if (env->slots_allocated > env->slots_used) {
        return true;
    }
    // Doubling, so that filling a list copies each variable's pointer a
    // bounded number of times on average, however long the list grows.
    if (env->slots_allocated > INT_MAX / 2) {
        return false;
    }
    int new_count = env->slots_allocated < ENV_GROW_STEP ? ENV_GROW_STEP : env->slots_allocated * 2;
    auto **grown = static_cast<char **>(std::calloc(1, _pam_env_block_size(new_count)));
    if (grown == nullptr) {
        return false;
    }
    std::memcpy(grown, env->vars, static_cast<size_t>(env->slots_used) * sizeof(char *));
    std::free(env->vars);
    env->vars = grown;
    env->slots_allocated = new_count;
    _pam_env_index_rebuild(env);
    return true;
}

int delete_variable(pam_handle_t *pamh, const char *name, int match)
{
    if (match == kNoMatch) {
        pam_syslog(pamh, LOG_ERR, "pam_putenv: delete non-existent entry; %s", name);
        return PAM_BAD_ITEM;
    }
    remove_slot(pamh->env_table, match);
    return PAM_SUCCESS;
}

int set_variable(pam_handle_t *pamh, const char *name_value, int match)
{
    env_record *env = pamh->env_table;
    if (match == kNoMatch && !ensure_free_slot(env)) {
        pam_syslog(pamh, LOG_CRIT, "pam_putenv: cannot grow environment");
        return PAM_BUF_ERR;
    }
    // Copy first: a failed copy must not lose the variable it was replacing.
    char *copy = _pam_strdup(name_value);
    if (copy == nullptr) {
        return PAM_BUF_ERR;
    }
    if (match != kNoMatch) {
        _pam_wipe_free(env->vars[match]);
        env->vars[match] = copy;
        return PAM_SUCCESS;
    }
    env->vars[env->slots_used - 1] = copy;
    env->vars[env->slots_used] = nullptr;
    ++env->slots_used;
    _pam_env_index_add(env, _pam_env_last_var(env));
    return PAM_SUCCESS;
}

void wipe_free_strings(char **vars, int first, int last)
{
    for (int i = last; i >= first; --i) {
        _pam_wipe_free(vars[i]);
    }
}

}  // namespace

int _pam_make_env(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        _pam_null_handle("_pam_make_env");
        return PAM_ABORT;
    }
    auto *env = static_cast<env_record *>(std::calloc(1, sizeof(env_record)));
    if (env == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "_pam_make_env: out of memory");
        return PAM_BUF_ERR;
    }
    pamh->env_table = env;
    env->vars = static_cast<char **>(std::calloc(1, _pam_env_block_size(ENV_GROW_STEP)));
    if (env->vars == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "_pam_make_env: no memory for list");
        std::free(env);
        pamh->env_table = nullptr;
        return PAM_BUF_ERR;
    }
    env->slots_allocated = ENV_GROW_STEP;
    env->slots_used = 1;
    return PAM_SUCCESS;
}

int pam_putenv(pam_handle_t *pamh, const char *name_value)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_putenv");
        return PAM_ABORT;
    }
    if (name_value == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_putenv: no variable indicated");
        return PAM_PERM_DENIED;
    }
    size_t name_len = std::strcspn(name_value, "=");
    if (name_len == 0) {
        pam_syslog(pamh, LOG_ERR, "pam_putenv: bad variable");
        return PAM_BAD_ITEM;
    }
    if (!env_present(pamh, "pam_putenv")) {
        return PAM_ABORT;
    }
    int match = find_variable(pamh->env_table, name_value, name_len);
    if (name_value[name_len] == '\0') {
        return delete_variable(pamh, name_value, match);
    }
    return set_variable(pamh, name_value, match);
}

const char *pam_getenv(pam_handle_t *pamh, const char *name)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_getenv");
        return nullptr;
    }
    if (name == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_getenv: no variable indicated");
        return nullptr;
    }
    if (!env_present(pamh, "pam_getenv")) {
        return nullptr;
    }
    size_t name_len = std::strlen(name);
    int match = find_variable(pamh->env_table, name, name_len);
    return match == kNoMatch ? nullptr : pamh->env_table->vars[match] + name_len + 1;
}

char **pam_getenvlist(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_getenvlist");
        return nullptr;
    }
    if (!env_present(pamh, "pam_getenvlist")) {
        return nullptr;
    }
    const env_record *env = pamh->env_table;
    if (env->slots_used > env->slots_allocated) {
        pam_syslog(pamh, LOG_ERR, "pam_getenvlist: environment corruption");
        return nullptr;
    }
    for (int i = 0; i <= _pam_env_last_var(env); ++i) {
        if (env->vars[i] == nullptr) {
            pam_syslog(pamh, LOG_ERR, "pam_getenvlist: environment broken");
            return nullptr;
        }
    }
    auto **list = static_cast<char **>(std::calloc(static_cast<size_t>(env->slots_used), sizeof(char *)));
    if (list == nullptr) {
        return nullptr;
    }
    list[env->slots_used - 1] = nullptr;
    for (int i = _pam_env_last_var(env); i >= 0; --i) {
        list[i] = _pam_strdup(env->vars[i]);
        if (list[i] == nullptr) {
            wipe_free_strings(list, i + 1, _pam_env_last_var(env));
            std::free(list);
            return nullptr;
        }
    }
    return list;
}

void _pam_release_env(pam_handle_t *pamh)
{
    if (pamh == nullptr || pamh->env_table == nullptr) {
        return;
    }
    env_record *env = pamh->env_table;
    if (env->vars != nullptr) {
        wipe_free_strings(env->vars, 0, _pam_env_last_var(env));
    }
    env->slots_allocated = 0;
    env->slots_used = 0;
    std::free(env->vars);
    env->vars = nullptr;
    std::free(env);
    pamh->env_table = nullptr;
}
