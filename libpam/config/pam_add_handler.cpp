// Registration of one configuration line: one or two handler records
// appended to the handle's chains, with the line's module resolved once
// (modules/ finds it and binds its entry functions).
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "util/pam_base_name.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_handler_blocks.h"
#include "config/pam_config.h"
#include "modules/pam_module_resolve.h"
#include "record/pam_null_handle.h"
#include "util/pam_wipe.h"
#include "record/pam_operations.h"

namespace {

constexpr char kUnknownModule[] = "<*unknown module*>";

// Which operations the handlers of one module type run: their chains,
// entry symbols and function choices.
struct ChainPlan {
    const stack_operation *first;
    const stack_operation *second;  // null when the type fills one chain only
};

// The operations of one module type, in table order: auth and session lines
// fill two chains, account and password lines one.
bool plan_chains(int type, ChainPlan &plan)
{
    plan = {nullptr, nullptr};
    for (const stack_operation &op : kPamOperations) {
        if (op.module_type != type) {
            continue;
        }
        if (plan.first == nullptr) {
            plan.first = &op;
        } else {
            plan.second = &op;
        }
    }
    return plan.first != nullptr;
}

// Owns the caller's argument block: the records keep compact copies, and
// every way out wipes and releases the block.
class ArgvOwner {
public:
    ArgvOwner(char **argv, int size) : argv_(argv), size_(size > 0 ? static_cast<size_t>(size) : 0)
    {
    }
    ~ArgvOwner()
    {
        _pam_wipe(argv_, size_);
        std::free(argv_);
    }
    ArgvOwner(const ArgvOwner &) = delete;
    ArgvOwner &operator=(const ArgvOwner &) = delete;

private:
    char **argv_;
    size_t size_;
};

// Short name for log prefixes and audit records: base name of the line's
// path cut at its last '.'. Empty when it means nothing (no name, or "?").
struct ModName {
    const char *text;
    size_t length;
};

ModName mod_name_of(const char *mod_path)
{
    const char *base = _pam_base_name(mod_path != nullptr ? mod_path : kUnknownModule);
    const char *dot = std::strrchr(base, '.');
    size_t length = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
    if (length == 0 || (length == 1 && base[0] == '?')) {
        return {base, 0};
    }
    return {base, length};
}

// Appends a record to the end of a chain; null when out of memory. The
// record's room also holds `extra` bytes after it (its copy of the
// arguments, and for the first of a line the module name); records are
// carved from the handle's handler blocks, which a load allocates a few
// of, not one per record. `tail` remembers the chain's last record, so
// that an append does not walk the chain from its head; the walk from it
// still finds the true end.
handler *append_handler(pam_handle_t *pamh, handler *&head, handler *&tail, size_t extra)
{
    // Every field is set by fill_handler and the name step right after;
    // clearing the room first would be paid on every line.
    auto *h = static_cast<handler *>(_pam_handler_room(pamh, sizeof(handler) + extra));
    if (h == nullptr) {
        return nullptr;
    }
    h->next = nullptr;
    h->mod_name = nullptr;
    if (head == nullptr) {
        head = h;
    } else {
        handler *last = tail != nullptr ? tail : head;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = h;
    }
    tail = h;
    return h;
}

// Places the name in the record's block at `offset` bytes after the
// record; null (and nothing written) for a name that means nothing.
char *place_mod_name(handler *h, size_t offset, const ModName &name)
{
    if (name.length == 0) {
        return nullptr;
    }
    char *place = reinterpret_cast<char *>(h + 1) + offset;
    std::memcpy(place, name.text, name.length);
    place[name.length] = '\0';
    return place;
}

void fill_handler(handler *h, int handler_kind, int stack_level, module_entry_fn func,
                  const int32_t *actions, int argc)
{
    h->handler_kind = handler_kind;
    h->stack_level = stack_level;
    h->func = func;
    std::memcpy(h->actions, actions, sizeof h->actions);
    h->cached_retval = -1;
    h->cached_retval_ref = &h->cached_retval;
    h->argc = argc;
    h->argv = nullptr;
    h->grantor = 0;
    h->next = nullptr;
}

// Bytes of a compact copy of an argument vector: its slots with the null
// one after them, then its strings. A vector of no arguments is still one
// (a line whose argument text holds only blanks has one).
size_t compact_size(const char *const *argv, int argc)
{
    if (argv == nullptr || argc < 0) {
        return 0;
    }
    size_t size = (static_cast<size_t>(argc) + 1) * sizeof(char *);
    for (int i = 0; i < argc; ++i) {
        size += std::strlen(argv[i]) + 1;
    }
    return size;
}

// Writes the compact copy of `argv` at `slots` (room from compact_size).
char **compact_copy(const char *const *argv, int argc, char **slots)
{
    char *place = reinterpret_cast<char *>(slots + argc + 1);
    for (int i = 0; i < argc; ++i) {
        const size_t size = std::strlen(argv[i]) + 1;
        std::memcpy(place, argv[i], size);
        slots[i] = place;
        place += size;
    }
    slots[argc] = nullptr;
    return slots;
}

// What one configuration line registers, shared by the handlers it adds.
// Each record carries its own compact copy of the arguments right after it
// (the caller's block, sized for the text, is wiped and released), so no
// room is kept that nothing uses and no record needs a block of its own.
// The first also carries the name, which the second of a pair shares as it
// shares the first's cached result.
struct LineRecord {
    int handler_kind;
    int stack_level;
    const int32_t *actions;
    const char *mod_path;
    int argc;
    const char *const *argv;  // null when the line has no argument text
    size_t args_room;         // bytes of each record's argument copy
};

// The line's module type as loaded: dynamic, faulty, or faulty for a line
// that names no module. False (logged) when the module table cannot take it.
bool resolve_line_module(pam_handle_t *pamh, const LineRecord &line, loaded_module *&module)
{
    module = nullptr;
    if ((line.handler_kind != HANDLER_MODULE && line.handler_kind != HANDLER_SILENT_MODULE) ||
        line.mod_path == nullptr) {
        return true;
    }
    module = _pam_resolve_module(pamh, line.mod_path, line.handler_kind);
    return module != nullptr;
}

// Fills one record of the line and its argument copy.
void fill_line_handler(handler *h, const LineRecord &line, module_entry_fn func)
{
    fill_handler(h, line.handler_kind, line.stack_level, func, line.actions, line.argc);
    if (line.args_room != 0) {
        h->argv = compact_copy(line.argv, line.argc, _pam_embedded_argv(h));
    }
}

}  // namespace

int _pam_add_handler(pam_handle_t *pamh, int handler_kind, int other, int stack_level, int type,
                     int32_t *actions, const char *mod_path, int argc, char **argv,
                     int argv_size)
{
    ArgvOwner args(argv, argv_size);
    if (pamh == nullptr) {
        _pam_null_handle("_pam_add_handler");
        return PAM_SYSTEM_ERR;
    }
    const int copied_argc = argv != nullptr ? argc : 0;
    const LineRecord line{handler_kind, stack_level, actions, mod_path, argc, argv,
                          compact_size(argv, copied_argc)};
    loaded_module *module = nullptr;
    if (!resolve_line_module(pamh, line, module)) {
        return PAM_ABORT;
    }
    const int32_t library_type = module != nullptr ? module->module_type : MODULE_FAULTY;

    chain_set &chains = other ? pamh->service_table.other : pamh->service_table.conf;
    chain_set &tails = other ? pamh->other_tails : pamh->conf_tails;
    ChainPlan plan{};
    if (!plan_chains(type, plan)) {
        return PAM_ABORT;
    }
    if (library_type != MODULE_DYNAMIC && library_type != MODULE_FAULTY) {
        pam_syslog(pamh, LOG_ERR, "internal error: module library type not known: %s;%d",
                   plan.first->entry_symbol, library_type);
        return PAM_ABORT;
    }

    // A missing symbol still registers the handler: it then fails when run.
    module_entry_fn first_func = nullptr;
    module_entry_fn second_func = nullptr;
    if (library_type == MODULE_DYNAMIC) {
        first_func = _pam_bind_entry(pamh, module, *plan.first);
        if (plan.second != nullptr) {
            second_func = _pam_bind_entry(pamh, module, *plan.second);
        }
    }

    const ModName name = mod_name_of(mod_path);
    handler *first = append_handler(pamh, chains.*plan.first->chain, tails.*plan.first->chain,
                                    line.args_room + name.length + 1);
    if (first == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc struct handler #1");
        return PAM_ABORT;
    }
    fill_line_handler(first, line, first_func);
    first->mod_name = place_mod_name(first, line.args_room, name);
    if (first->mod_name == nullptr || plan.second == nullptr) {
        return first->mod_name != nullptr ? PAM_SUCCESS : PAM_ABORT;
    }

    handler *second = append_handler(pamh, chains.*plan.second->chain, tails.*plan.second->chain,
                                     line.args_room);
    if (second == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc struct handler #2");
        return PAM_ABORT;
    }
    fill_line_handler(second, line, second_func);
    second->cached_retval_ref = &first->cached_retval;
    second->mod_name = first->mod_name;
    return PAM_SUCCESS;
}
