// One service's configuration as the library reads it, with the origin of
// every handler and every message the reader wrote, and nothing run.
#ifndef PAMCHECK_INSPECTED_STACK_H
#define PAMCHECK_INSPECTED_STACK_H

#include "support/growable.h"
#include "support/hash_map.h"
#include "read/module_file.h"
#include "modules/pam_inspector.h"
#include "record/pam_handle.h"
#include "record/pam_operations.h"

// A configuration line that registered handlers or made the reader speak.
struct Origin {
    char *path;  // null when the file had no name
    int line;
    int level;
    const Origin *outer;  // the include or substack line that led here
    char *service;
    char *type;
    char *control;
    char *module;
};

// A fault the library's reader found, as it reported it (CONF_FAULT_*).
struct Fault {
    const Origin *origin;  // the line it is about; null for the service as a whole
    int code;
    char *first;   // its texts, as the fault's kind defines them; may be null
    char *second;
};

// A module file the stand-in loader was asked to open.
struct ModuleRecord {
    char *path;     // as the library asked for it
    bool usable;    // the file check passed
    char *reason;   // why not, when not
    const ModuleFile *file;  // held by the run's ModuleFiles
};

struct HandlerInfo {
    handler *h;
    const Origin *origin;
    int chain;  // 0 to 5 for the service's chains, 6 to 11 for "other"'s
    int kind;   // the handler's kind as read (a simulation changes it)
    bool has_function;  // the entry symbol was found
};

struct CheckSettings {
    const char *confdir;  // configuration directory, or null for the system's
    const char *root;     // prefix of the module files checked, or null
    bool load;            // load modules through the library's loader
    // The run's checked module files, shared by its services; null for a
    // stack that checks its own.
    ModuleFiles *files = nullptr;
    const char *machine = nullptr;  // the machine named on the command line, or null
    // The machine module files are judged for.
    ModuleTarget target = ModuleTarget::host();
};

class InspectedStack {
public:
    InspectedStack() = default;
    InspectedStack(const InspectedStack &) = delete;
    InspectedStack &operator=(const InspectedStack &) = delete;
    ~InspectedStack();

    // Reads the configuration of `service` through a handle the library
    // starts for inspection; the result is what starting a handle for it
    // would give (PAM_SUCCESS or PAM_ABORT, or PAM_BAD_ITEM for a name the
    // library refuses).
    int load(const char *service, const CheckSettings &settings);

    pam_handle_t *handle() { return pamh_; }
    // The service as the library names it, or as given when it refused the name.
    const char *service() const { return pamh_ != nullptr ? pamh_->service : requested_.c_str(); }
    int load_result() const { return load_result_; }
    // The library refuses the name itself (a start would fail).
    bool name_refused() const { return name_refused_; }
    // The chain a dispatch of `choice` (1 to 6) walks, and whether it is
    // the one of the service "other".
    handler *chain(int choice, bool *from_other = nullptr) const;
    // Chain `index` as HandlerInfo::chain numbers them.
    handler *chain_head(int index) const;
    const HandlerInfo *info(const handler *h) const;
    const List<HandlerInfo> &handlers() const { return handlers_; }
    const List<Fault> &faults() const { return faults_; }
    const List<Origin *> &origins() const { return origins_; }
    const ModuleRecord *module(const char *path) const;
    // The module path the library resolves a line's module field to.
    static void resolve_module(const char *field, Text &path);
    bool loaded_for_real() const { return settings_.load; }
    // The configuration directory read, or null for the system's.
    const char *confdir() const { return settings_.confdir; }
    // Whether the library's module table holds `path` as opened (not faulty).
    bool module_opened(const char *path) const;
    // The file a module check looks at for the library's `path`.
    void checked_path(const char *path, Text &out) const;

private:
    static void *open_module(void *context, const char *path);
    static void *find_symbol(void *context, void *module, const char *symbol);
    static int close_module(void *context, void *module);
    static const char *loader_error(void *context);
    static void line_begins(void *context, const conf_line_view *line);
    static void line_ends(void *context, const conf_line_view *line);
    static void fault(void *context, int code, const char *first, const char *second);
    void label_new_handlers(const Origin *origin);

    pam_handle_t *pamh_ = nullptr;
    stack_inspector inspector_{};
    CheckSettings settings_{};
    int load_result_ = PAM_ABORT;
    bool name_refused_ = false;
    List<Origin *> origins_;
    List<Origin *> open_lines_;  // lines being handled, innermost last
    List<HandlerInfo> handlers_;
    PointerMap handler_index_;  // handler -> its entry in handlers_
    List<Fault> faults_;
    Text requested_;
    List<ModuleRecord> modules_;
    TextMap module_index_;  // path -> its entry in modules_
    ModuleFiles own_files_;
    Text last_loader_error_;
    handler *labelled_last_[12] = {};  // last handler of each chain given an origin
};

// The library's operations, in choice order: pamcheck keeps no copy.
using Operation = stack_operation;
inline constexpr const Operation (&kOperations)[6] = kPamOperations;

// The operation a command line names: its name in the library's table,
// or one of the other words people use for it ("authenticate", "open").
const Operation *operation_named(const char *name);

#endif
