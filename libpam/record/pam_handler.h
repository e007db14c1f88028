// Handler chains and the loaded-module table: what the configuration
// reader builds and the dispatch engine walks.
#ifndef LIBPAM_PAM_HANDLER_H
#define LIBPAM_PAM_HANDLER_H

#include <cstdint>
#include <security/_pam_types.h>

// Actions of a handler's table, indexed by result code. Positive values
// are jumps over that many following handlers of the same level.
enum : int32_t {
    ACTION_IGNORE = 0,
    ACTION_OK = -1,
    ACTION_DONE = -2,
    ACTION_BAD = -3,
    ACTION_DIE = -4,
    ACTION_RESET = -5,
    ACTION_UNDEF = -6,
};

// Module types of a configuration line (the chains it fills).
enum : int32_t {
    TYPE_AUTH = 1,
    TYPE_SESSION = 2,
    TYPE_ACCOUNT = 4,
    TYPE_PASSWORD = 8,
};

// Handler kinds.
enum : int32_t {
    HANDLER_MODULE = 0,
    HANDLER_MUST_FAIL = 1,
    HANDLER_SUBSTACK = 2,
    HANDLER_SILENT_MODULE = 3,
};

// Module library types.
enum : int32_t {
    MODULE_DYNAMIC = 0,
    MODULE_FAULTY = 2,
};

// Function choices: pick the chain, the entry symbol, the log word and the
// audit record.
enum : int {
    CHOICE_AUTHENTICATE = 1,
    CHOICE_SETCRED = 2,
    CHOICE_ACCT_MGMT = 3,
    CHOICE_OPEN_SESSION = 4,
    CHOICE_CLOSE_SESSION = 5,
    CHOICE_CHAUTHTOK = 6,
};

using module_entry_fn = int (*)(pam_handle_t *pamh, int flags, int argc, const char **argv);

// One entry of a chain. Its fields, offsets and size (200 bytes on 64-bit
// targets) are a fixed layout, the one the handler record is described
// with, and AbiLayout.HandlerRecordsHaveTheirFixedSizesAndOffsets pins them
// (see docs/decisions.md). Keep the order even where another would close
// the padding after `handler_kind`, `cached_retval` and `argc`: a new field
// goes at the end. Nothing else depends on it (the arguments embedded after
// the record need only the size's pointer alignment, asserted below).
struct handler {
    int32_t handler_kind;
    module_entry_fn func;
    int32_t actions[PAM_RESULT_COUNT];
    int32_t cached_retval;
    int32_t *cached_retval_ref;
    int32_t argc;
    char **argv;
    struct handler *next;
    char *mod_name;
    int32_t stack_level;
    int32_t grantor;
};

// Where a record keeps its copy of the arguments: in the record's own
// allocation, right after the record. A block anywhere else was allocated
// on its own.
inline char **_pam_embedded_argv(struct handler *h) { return reinterpret_cast<char **>(h + 1); }
static_assert(sizeof(struct handler) % alignof(char *) == 0, "records keep pointer alignment");

// One entry of the module table.
struct loaded_module {
    char *path;
    int32_t module_type;
    void *dl_handle;
};

// Six chain heads, in the order of the function choices 1 to 6.
struct chain_set {
    struct handler *authenticate;
    struct handler *setcred;
    struct handler *acct_mgmt;
    struct handler *open_session;
    struct handler *close_session;
    struct handler *chauthtok;
};

// The entry functions of one opened module, each looked up in the loader
// at most once per load however many lines name the module.
struct module_entries {
    void *dl_handle;                              // null: slot free
    module_entry_fn functions[CHOICE_CHAUTHTOK];  // by function choice - 1
    uint32_t looked_up;                           // bit (choice - 1) set once looked up
};

// Modules whose entries the handle record itself remembers; those of
// further modules are kept in a block grown with the module table.
constexpr int PAM_ENTRY_CACHE_SIZE = 8;

#endif
