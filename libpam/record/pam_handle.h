// The transaction handle and the records that hang off it: the floor every
// subsystem of the library stands on. Field order is part of the design
// (see docs/decisions.md); keep it.
#ifndef LIBPAM_PAM_HANDLE_H
#define LIBPAM_PAM_HANDLE_H

#include <cstdint>
#include <ctime>
#include <security/_pam_types.h>

#include "record/pam_handler.h"

// Who holds the handle.
enum : int {
    CALLER_MODULE = 1,
    CALLER_APPLICATION = 2,
};

// Running impression of a dispatch walk.
enum : int {
    IMPRESSION_NEGATIVE = -1,
    IMPRESSION_UNDECIDED = 0,
    IMPRESSION_POSITIVE = 1,
};

// Deepest substack level + 1.
constexpr int PAM_SUBSTACK_MAX_LEVEL = 16;

// The environment list starts with this many slots and doubles when full.
constexpr int ENV_GROW_STEP = 10;

struct stack_inspector;
struct handler_block;

struct substack_state {
    int impression;
    int status;
};

struct env_record {
    int32_t slots_allocated;
    int32_t slots_used;
    char **vars;
};

struct pam_data_entry {
    char *name;
    void *data;
    void (*cleanup)(pam_handle_t *pamh, void *data, int error_status);
    struct pam_data_entry *next;
};

// The module data entries by name (stores/pam_data_index.h): open
// addressing over `capacity` slots, a power of two; null slots while the
// store is small or the index could not be had.
struct data_name_index {
    struct pam_data_entry **slots;
    uint32_t capacity;
    uint32_t entries;  // entries on data_list
};

// Lookups over the module table (modules/pam_module_index.h): positions
// by path (position + 1 per slot, 0 free; null until needed or when it
// could not be had), and the entry functions of the modules after the
// first PAM_ENTRY_CACHE_SIZE, by position.
struct module_lookup_index {
    int32_t *by_path;
    uint32_t by_path_capacity;
    struct module_entries *more_entries;
    uint32_t more_entries_allocated;
};

struct fail_delay_state {
    int is_set;
    uint32_t delay_usec;
    int64_t begin_time;
    pam_delay_fn_t delay_fn;
};

struct service_stack {
    struct loaded_module *modules;
    int modules_allocated;
    int modules_used;
    int handlers_loaded;
    struct chain_set conf;
    struct chain_set other;
};

struct saved_walk_state {
    int choice;
    int depth;
    int impression;
    int status;
    struct substack_state *substates;
    int fail_user;
    int want_user;
    char *prompt;
};

struct pam_handle {
    // The standard layout: modules built for the standard ABI may read
    // these fields at fixed offsets, so their order and types never change.
    char *authtok;
    int caller;
    struct pam_conv *conv;
    char *oldauthtok;
    char *user_prompt;
    char *service;
    char *user;
    char *rhost;
    char *ruser;
    char *tty;
    char *xdisplay;
    char *authtok_type;
    struct pam_data_entry *data_list;
    struct env_record *env_table;
    struct fail_delay_state fail_delay;
    struct pam_x_auth_record xauth;
    struct service_stack service_table;
    struct saved_walk_state resume_state;
    const char *module_name;
    int module_argc;
    const char **module_argv;
    int current_choice;
    int audit_state;
    char *confdir;

    // This library's own fields. They come after confdir, the last field of
    // the standard layout, so that no offset a module may read moves; a
    // field added later goes at the end of this group, never above it.

    // Pass of a token change under way (0, PAM_PRELIM_CHECK or
    // PAM_UPDATE_AUTHTOK), so that PAM_INCOMPLETE resumes that pass.
    int chauthtok_pass;
    // Last handler of each chain of service_table, so that registering a
    // line appends in constant time. Kept by _pam_add_handler and cleared
    // with the chains; a hint only, never trusted for an empty chain.
    struct chain_set conf_tails;
    struct chain_set other_tails;
    // 1 while pam_end hands module data back: the clean-ups run as modules
    // (caller is CALLER_MODULE) and may store no new data.
    int ending;
    // A checking tool's hooks (pam_inspector.h); null for every handle made
    // by pam_start.
    const struct stack_inspector *inspector;
    // Entry functions looked up so far of the first PAM_ENTRY_CACHE_SIZE
    // modules of the table (the others' are in module_index), so that
    // lines naming one module cost one loader lookup per function; emptied
    // when the modules are closed.
    struct module_entries entry_cache[PAM_ENTRY_CACHE_SIZE];
    // data_list's entries by name, so that a module keeping many items
    // finds each without comparing it with all the others.
    struct data_name_index data_index;
    // The blocks the handler records of the chains are carved from
    // (record/pam_handler_blocks.h), newest first; freed with the chains.
    struct handler_block *handler_blocks;
    // The module table's paths and the entry functions of the modules past
    // entry_cache, so that stacks of many modules cost each line the same.
    struct module_lookup_index module_index;
};

#endif
