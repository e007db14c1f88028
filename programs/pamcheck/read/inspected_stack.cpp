/*
 * Records what the library's reader does while it reads one service's configuration. load() hands
 * the library a set of callbacks, which keep a stack of open lines, collect faults and, unless
 * real loading is asked for, answer module requests from file checks alone. New handlers are
 * matched to lines by looking at what the chains gained between callbacks, so the order in which
 * lines begin and end matters. Afterwards the accessors look up handlers and modules through the
 * two index maps.
 */
#include "read/inspected_stack.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "application/pam_inspect.h"
#include "modules/pam_module_path.h"
#include "record/pam_operations.h"

// Compares without regard to case and tries the library's names before the aliases, so an alias
// cannot hide a real name. Plain "session" means opening one. Gives null for an unknown word.
const Operation *operation_named(const char *name)
{
    // The words people also use for them: the functions' names, the type.
    static constexpr struct {
        const char *alias;
        int choice;
    } kAliases[] = {{"authenticate", CHOICE_AUTHENTICATE}, {"acct_mgmt", CHOICE_ACCT_MGMT},
                    {"chauthtok", CHOICE_CHAUTHTOK},       {"session", CHOICE_OPEN_SESSION},
                    {"open", CHOICE_OPEN_SESSION},         {"close", CHOICE_CLOSE_SESSION}};
    for (const Operation &op : kOperations) {
        if (strcasecmp(name, op.name) == 0) {
            return &op;
        }
    }
    for (const auto &alias : kAliases) {
        if (strcasecmp(name, alias.alias) == 0) {
            return operation_for_choice(alias.choice);
        }
    }
    return nullptr;
}

namespace {

// The chains of the service (0 to 5) and of "other" (6 to 11), in the
// library's order of operations.
handler *&chain_at(pam_handle_t *pamh, int index)
{
    // Index 7, for example, is the second operation's chain of "other". The result is a reference
    // to the head pointer inside the handle, so pamh must not be null.
    chain_set &set = index < 6 ? pamh->service_table.conf : pamh->service_table.other;
    return set.*kPamOperations[index % 6].chain;
}

// What a handler found by the stand-in loader calls. It is never run: a
// simulation puts its own function in every handler first.
int never_run(pam_handle_t *, int, int, const char **) { return PAM_MODULE_UNKNOWN; }

// Adding one keeps the first module's token from being null, which open_module returns for
// failure: index 0 travels as 1 and module_index turns it back into 0.
void *module_token(size_t index) { return reinterpret_cast<void *>(uintptr_t{index} + 1); }
size_t module_index(void *token) { return reinterpret_cast<uintptr_t>(token) - 1; }

}  // namespace

InspectedStack::~InspectedStack()
{
    // The handle was started with a pointer to inspector_, so it is ended while the callbacks'
    // tables still exist. ModuleRecord::file is not freed below, as ModuleFiles holds it.
    _pam_end_inspected(pamh_);
    for (Origin *o : origins_) {
        std::free(o->path);
        std::free(o->service);
        std::free(o->type);
        std::free(o->control);
        std::free(o->module);
        std::free(o);
    }
    for (Fault &f : faults_) {
        std::free(f.first);
        std::free(f.second);
    }
    for (ModuleRecord &m : modules_) {
        std::free(m.path);
        std::free(m.reason);
    }
}

// Meant for one call per object: the name is appended to requested_ and the lists are not cleared.
// The library receives the address of inspector_, which is one reason the object cannot be copied.
int InspectedStack::load(const char *service, const CheckSettings &settings)
{
    settings_ = settings;
    own_files_.set_target(settings.target);
    requested_.add(service);
    inspector_.context = this;
    // With real loading these four callbacks stay null, and modules_ stays empty because only
    // open_module fills it.
    if (!settings.load) {
        inspector_.open_module = open_module;
        inspector_.find_symbol = find_symbol;
        inspector_.close_module = close_module;
        inspector_.loader_error = loader_error;
    }
    inspector_.line_begins = line_begins;
    inspector_.line_ends = line_ends;
    inspector_.fault = fault;
    load_result_ = _pam_start_inspected(service, settings.confdir, &inspector_, &pamh_);
    if (load_result_ == PAM_BUF_ERR) {
        std::abort();
    }
    name_refused_ = load_result_ == PAM_BAD_ITEM;
    if (pamh_ != nullptr) {
        // Handlers that no line accounted for get a null origin.
        label_new_handlers(nullptr);
    }
    return load_result_;
}

// Choice 2 looks at index 1 and, if that chain is empty, at index 7. from_other then becomes true
// even when "other" has no chain either; without a handle it is left untouched.
handler *InspectedStack::chain(int choice, bool *from_other) const
{
    if (pamh_ == nullptr) {
        return nullptr;
    }
    int index = choice - 1;
    handler *own = chain_at(pamh_, index);
    if (from_other != nullptr) {
        *from_other = own == nullptr;
    }
    return own != nullptr ? own : chain_at(pamh_, index + 6);
}

handler *InspectedStack::chain_head(int index) const
{
    return pamh_ != nullptr ? chain_at(pamh_, index) : nullptr;
}

const HandlerInfo *InspectedStack::info(const handler *h) const
{
    size_t i = handler_index_.find(h);
    return i != PointerMap::kAbsent ? &handlers_[i] : nullptr;
}

const ModuleRecord *InspectedStack::module(const char *path) const
{
    const size_t i = module_index_.find(path);
    return i != TextMap::kAbsent ? &modules_[i] : nullptr;
}

bool InspectedStack::module_opened(const char *path) const
{
    if (pamh_ == nullptr) {
        return false;
    }
    const service_stack &table = pamh_->service_table;
    for (int i = 0; i < table.modules_used; ++i) {
        if (std::strcmp(table.modules[i].path, path) == 0) {
            return table.modules[i].module_type == MODULE_DYNAMIC;
        }
    }
    return false;
}

void InspectedStack::resolve_module(const char *field, Text &path)
{
    module_path_text text;
    const char *resolved = _pam_module_path(field, text);
    if (resolved == nullptr) {
        std::abort();  // out of memory, as for every text of the program
    }
    path.clear();
    path.add(resolved);
}

// The root is put in front as it stands, with no separator: "/img" and "/lib/a.so" give
// "/img/lib/a.so".
void InspectedStack::checked_path(const char *path, Text &out) const
{
    out.clear();
    if (settings_.root != nullptr) {
        out.add(settings_.root);
    }
    out.add(path);
}

void InspectedStack::fault(void *context, int code, const char *first, const char *second)
{
    auto *self = static_cast<InspectedStack *>(context);
    // Faults go to the innermost open line. Its texts may still be unset at this point, but the
    // pointer stays good because line_ends fills in the same Origin.
    const Origin *origin =
        self->open_lines_.empty() ? nullptr : self->open_lines_[self->open_lines_.size() - 1];
    self->faults_.add({origin, code, copy_text(first), copy_text(second)});
}

void *InspectedStack::open_module(void *context, const char *path)
{
    auto *self = static_cast<InspectedStack *>(context);
    Text checked_path;
    self->checked_path(path, checked_path);
    ModuleFiles &files = self->settings_.files != nullptr ? *self->settings_.files : self->own_files_;
    const ModuleFiles::Checked &checked = files.at(checked_path.c_str());
    // Unusable files are recorded too, so that module() can give the reason later.
    const ModuleRecord &added =
        self->modules_.add(
            {copy_text(path), checked.usable, copy_text(checked.reason), checked.file});
    self->module_index_.insert(added.path, self->modules_.size() - 1);
    self->last_loader_error_.clear();
    if (!checked.usable) {
        self->last_loader_error_.add(checked.reason);
        return nullptr;
    }
    return module_token(self->modules_.size() - 1);
}

void *InspectedStack::find_symbol(void *context, void *module, const char *symbol)
{
    auto *self = static_cast<InspectedStack *>(context);
    const ModuleRecord &record = self->modules_[module_index(module)];
    // The address only says that the symbol was found; label_new_handlers turns it into
    // has_function. Tokens are handed out for usable records only.
    return record.file->exports(symbol) ? reinterpret_cast<void *>(never_run) : nullptr;
}

// Nothing was loaded, so there is nothing to release.
int InspectedStack::close_module(void *, void *) { return 0; }

const char *InspectedStack::loader_error(void *context)
{
    return static_cast<InspectedStack *>(context)->last_loader_error_.c_str();
}

void InspectedStack::line_begins(void *context, const conf_line_view *line)
{
    auto *self = static_cast<InspectedStack *>(context);
    // Handlers registered so far belong to the lines already open (a
    // substack's own handler comes before the lines of its file).
    self->label_new_handlers(self->open_lines_.empty()
                                 ? nullptr
                                 : self->open_lines_[self->open_lines_.size() - 1]);
    // Zeroed memory keeps the four text fields null until line_ends. Each Origin is allocated by
    // itself, so pointers to it survive the growth of origins_.
    auto *origin = static_cast<Origin *>(std::calloc(1, sizeof(Origin)));
    if (origin == nullptr) {
        std::abort();
    }
    origin->path = copy_text(line->path);
    origin->line = line->line;
    origin->level = line->level;
    origin->outer = self->open_lines_.empty() ? nullptr : self->open_lines_[self->open_lines_.size() - 1];
    self->origins_.add(origin);
    self->open_lines_.add(origin);
}

void InspectedStack::line_ends(void *context, const conf_line_view *line)
{
    auto *self = static_cast<InspectedStack *>(context);
    Origin *origin = self->open_lines_[self->open_lines_.size() - 1];
    origin->service = copy_text(line->service);
    origin->type = copy_text(line->type);
    origin->control = copy_text(line->control);
    origin->module = copy_text(line->module);
    // Labelling comes before the line is taken off the stack, so handlers added since the last
    // callback get this line and not the one around it.
    self->label_new_handlers(origin);
    self->open_lines_.truncate(self->open_lines_.size() - 1);
}

// Gives `origin` to every handler added since the previous call, in all twelve chains. The
// reader's callbacks come here during load(), so pamh_ has to be set before the first line begins.
void InspectedStack::label_new_handlers(const Origin *origin)
{
    for (int chain = 0; chain < 12; ++chain) {
        // Chains only grow at their ends while a configuration is read.
        handler *&last = labelled_last_[chain];
        handler *h = last != nullptr ? last->next : chain_at(pamh_, chain);
        for (; h != nullptr; h = h->next) {
            // The size before the add is the index the new entry will have.
            handler_index_.insert(h, handlers_.size());
            handlers_.add({h, origin, chain, h->handler_kind, h->func != nullptr});
            last = h;
        }
    }
}
