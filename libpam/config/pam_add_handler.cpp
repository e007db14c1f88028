// Registration of one configuration line: one or two handler records
// appended to the handle's chains, with the line's module resolved once.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pam_base_name.h"
#include <cstdio>
#include <security/pam_modules.h>

#include "pam_handle.h"
#include "pam_config.h"
#include "pam_loader.h"
#include "pam_null_handle.h"
#include "pam_strdup.h"
#include "pam_wipe.h"
#include "pam_operations.h"
#include "pam_inspector.h"
#include "pam_paths.h"

namespace {

constexpr char kUnknownModule[] = "<*unknown module*>";

// Which chains the handlers of one module type go to and which symbols
// they run.
struct ChainPlan {
    handler *chain_set::*first_chain;
    const char *first_symbol;
    handler *chain_set::*second_chain;  // null when the type fills one chain only
    const char *second_symbol;
};

// The operations of one module type, in table order: auth and session lines
// fill two chains, account and password lines one.
bool plan_chains(int type, ChainPlan &plan)
{
    plan = {nullptr, nullptr, nullptr, nullptr};
    for (const pam_operation &op : kPamOperations) {
        if (op.module_type != type) {
            continue;
        }
        if (plan.first_chain == nullptr) {
            plan.first_chain = op.chain;
            plan.first_symbol = op.entry_symbol;
        } else {
            plan.second_chain = op.chain;
            plan.second_symbol = op.entry_symbol;
        }
    }
    return plan.first_chain != nullptr;
}

// Owns the argument block until a handler takes it, so every early return
// wipes and releases it.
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
    char **release()
    {
        char **argv = argv_;
        argv_ = nullptr;
        return argv;
    }

private:
    char **argv_;
    size_t size_;
};

// The module directory and a relative name joined ("%s%s") with one exact
// allocation. Every line runs this: asprintf's formatting cost about a
// sixth of a line's whole registration.
char *join_module_path(const char *name)
{
    constexpr size_t kDirLength = sizeof PAM_MODULE_DIR - 1;
    size_t name_length = std::strlen(name);
    auto *path = static_cast<char *>(std::malloc(kDirLength + name_length + 1));
    if (path != nullptr) {
        std::memcpy(path, PAM_MODULE_DIR, kDirLength);
        std::memcpy(path + kDirLength, name, name_length + 1);
    }
    return path;
}

// Opens (or finds) the line's module; null after a failure already logged.
loaded_module *load_line_module(pam_handle_t *pamh, const char *mod_path, int handler_kind)
{
    if (mod_path[0] == '/') {
        return _pam_load_module(pamh, mod_path, handler_kind);
    }
    char *full_path = join_module_path(mod_path);
    if (full_path == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc full mod path");
        return nullptr;
    }
    loaded_module *module = _pam_load_module(pamh, full_path, handler_kind);
    std::free(full_path);
    return module;
}

pam_module_fn resolve_entry(pam_handle_t *pamh, void *dl_handle, const char *symbol)
{
    void *address = _pam_module_symbol(pamh, dl_handle, symbol);
    if (address == nullptr) {
        pam_syslog(pamh, LOG_ERR, "unable to resolve symbol: %s", symbol);
        return nullptr;
    }
    return reinterpret_cast<pam_module_fn>(address);
}

// Short name for log prefixes and audit records: base name of the line's
// path cut at its last '.'. Null when it cannot be made or means nothing.
char *make_mod_name(const char *mod_path)
{
    const char *source = mod_path != nullptr ? mod_path : kUnknownModule;
    char *name = _pam_strdup(_pam_base_name(source));
    if (name == nullptr) {
        return nullptr;
    }
    if (char *dot = std::strrchr(name, '.')) {
        *dot = '\0';
    }
    if (name[0] == '\0' || std::strcmp(name, "?") == 0) {
        std::free(name);
        return nullptr;
    }
    return name;
}

// Appends a zero-filled record to the end of a chain; null when out of
// memory. `tail` remembers the chain's last record, so that n lines cost n
// steps, not n*n/2; the walk from it still finds the true end.
handler *append_handler(handler *&head, handler *&tail)
{
    auto *h = static_cast<handler *>(std::calloc(1, sizeof(handler)));
    if (h == nullptr) {
        return nullptr;
    }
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

void fill_handler(handler *h, int handler_kind, int stack_level, pam_module_fn func,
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

// Ends the vector with a null slot, for modules that walk it to one; the
// block from pam_mkargv always has that slot.
void terminate_vector(char **argv, int argc, size_t size)
{
    if (argv != nullptr && argc >= 0 && static_cast<size_t>(argc) < size / sizeof(char *)) {
        argv[argc] = nullptr;
    }
}

// A private copy of an argument block, its slots re-pointed into the copy.
char **copy_argv(const char *const *argv, int argc, int argv_size)
{
    if (argv_size <= 0) {
        return nullptr;
    }
    auto size = static_cast<size_t>(argv_size);
    auto *copy = static_cast<char **>(std::malloc(size));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, argv, size);
    const auto *old_base = reinterpret_cast<const char *>(argv);
    auto *new_base = reinterpret_cast<char *>(copy);
    for (int i = 0; i < argc; ++i) {
        copy[i] = new_base + (argv[i] - old_base);
    }
    terminate_vector(copy, argc, size);
    return copy;
}

// What one configuration line registers, shared by the handlers it adds.
struct LineRecord {
    int handler_kind;
    int stack_level;
    const int32_t *actions;
    const char *mod_path;
    int argc;
    int argv_size;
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
    module = load_line_module(pamh, line.mod_path, line.handler_kind);
    return module != nullptr;
}

// The first (or only) handler of the line; it takes the argument block.
int add_first_handler(handler *first, const LineRecord &line, pam_module_fn func,
                      ArgvOwner &args)
{
    fill_handler(first, line.handler_kind, line.stack_level, func, line.actions, line.argc);
    first->argv = args.release();
    terminate_vector(first->argv, line.argc,
                     line.argv_size > 0 ? static_cast<size_t>(line.argv_size) : 0);
    first->mod_name = make_mod_name(line.mod_path);
    return first->mod_name != nullptr ? PAM_SUCCESS : PAM_ABORT;
}

// The second handler of an auth or session line: it runs the same module,
// reads the result cached in the first, and has its own copy of the block.
int add_second_handler(pam_handle_t *pamh, handler *second, handler *first,
                       const LineRecord &line, pam_module_fn func)
{
    fill_handler(second, line.handler_kind, line.stack_level, func, line.actions, line.argc);
    second->cached_retval_ref = &first->cached_retval;
    if (first->argv != nullptr) {
        second->argv = copy_argv(first->argv, line.argc, line.argv_size);
        if (second->argv == nullptr) {
            // Keep the record consistent: no block, no arguments.
            second->argc = 0;
            pam_syslog(pamh, LOG_CRIT, "cannot malloc argv for handler #2");
            return PAM_ABORT;
        }
    }
    second->mod_name = make_mod_name(line.mod_path);
    return second->mod_name != nullptr ? PAM_SUCCESS : PAM_ABORT;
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
    const LineRecord line{handler_kind, stack_level, actions, mod_path, argc, argv_size};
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
                   plan.first_symbol, library_type);
        return PAM_ABORT;
    }

    // A missing symbol still registers the handler: it then fails when run.
    pam_module_fn first_func = nullptr;
    pam_module_fn second_func = nullptr;
    if (library_type == MODULE_DYNAMIC) {
        first_func = resolve_entry(pamh, module->dl_handle, plan.first_symbol);
        if (plan.second_chain != nullptr) {
            second_func = resolve_entry(pamh, module->dl_handle, plan.second_symbol);
        }
    }

    handler *first = append_handler(chains.*plan.first_chain, tails.*plan.first_chain);
    if (first == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc struct handler #1");
        return PAM_ABORT;
    }
    const int first_result = add_first_handler(first, line, first_func, args);
    if (first_result != PAM_SUCCESS || plan.second_chain == nullptr) {
        return first_result;
    }
    handler *second = append_handler(chains.*plan.second_chain, tails.*plan.second_chain);
    if (second == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "cannot malloc struct handler #2");
        return PAM_ABORT;
    }
    return add_second_handler(pamh, second, first, line, second_func);
}
