// One service's configuration as the library reads it, with the origin of
// every handler and every message the reader wrote, and nothing run.
#ifndef PAMCHECK_INSPECTED_STACK_H
#define PAMCHECK_INSPECTED_STACK_H

#include "growable.h"
#include "module_file.h"
#include "pam_inspector.h"
#include "pam_internal.h"
#include "pointer_map.h"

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

struct Message {
    const Origin *origin;  // null for messages about the service as a whole
    int priority;
    char *text;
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
};

class InspectedStack {
public:
    InspectedStack() = default;
    InspectedStack(const InspectedStack &) = delete;
    InspectedStack &operator=(const InspectedStack &) = delete;
    ~InspectedStack();

    // Reads the configuration of `service`; the result is what starting a
    // handle for it would give (PAM_SUCCESS or PAM_ABORT).
    int load(const char *service, const CheckSettings &settings);

    pam_handle_t *handle() { return pamh_; }
    const char *service() const { return pamh_ != nullptr ? pamh_->service : ""; }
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
    const List<Message> &messages() const { return messages_; }
    const List<Origin *> &origins() const { return origins_; }
    const ModuleRecord *module(const char *path) const;
    // The module path the library resolves a line's module field to.
    static void resolve_module(const char *field, Text &path);
    bool loaded_for_real() const { return settings_.load; }
    // Whether the library's module table holds `path` as opened (not faulty).
    bool module_opened(const char *path) const;
    // The file a module check looks at for the library's `path`.
    void checked_path(const char *path, Text &out) const;

    // Called by the log capture while this stack is being read.
    void note_message(int priority, const char *text);

private:
    static void *open_module(void *context, const char *path);
    static void *find_symbol(void *context, void *module, const char *symbol);
    static int close_module(void *context, void *module);
    static const char *loader_error(void *context);
    static void line_begins(void *context, const pam_conf_line_view *line);
    static void line_ends(void *context, const pam_conf_line_view *line);
    void label_new_handlers(const Origin *origin);

    pam_handle_t *pamh_ = nullptr;
    pam_inspector inspector_{};
    CheckSettings settings_{};
    int load_result_ = PAM_ABORT;
    bool name_refused_ = false;
    List<Origin *> origins_;
    List<Origin *> open_lines_;  // lines being handled, innermost last
    List<HandlerInfo> handlers_;
    PointerMap handler_index_;  // handler -> its entry in handlers_
    List<Message> messages_;
    List<ModuleRecord> modules_;
    ModuleFiles own_files_;
    Text last_loader_error_;
    handler *labelled_last_[12] = {};  // last handler of each chain given an origin
};

// The stack whose reading the log capture feeds; null between readings.
extern InspectedStack *g_reading_stack;

// The six operations in choice order.
struct Operation {
    int choice;
    const char *name;
    const char *symbol;
};
extern const Operation kOperations[6];
const Operation *operation_named(const char *name);

#endif
