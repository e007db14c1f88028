#include "lint.h"

#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "describe.h"
#include "json_problems.h"
#include "line_forms.h"
#include "pam_conf_text.h"
#include "path_analysis.h"
#include "pointer_map.h"
#include "pam_paths.h"
#include "visible_text.h"

Problems::~Problems()
{
    for (Problem &p : problems_) {
        std::free(p.file);
        std::free(p.where);
        std::free(p.reason);
    }
}

void Problems::add_problem(const char *code, const char *file, int line, const char *where,
                           const char *reason, bool consequence)
{
    problems_.add({code, copy_text(file), line, copy_text(where), copy_text(reason), consequence,
                   problems_.size()});
}

void Problems::add(const char *code, const char *where, const char *reason)
{
    add_problem(code, nullptr, 0, where, reason, false);
}

namespace {

void place_text(const char *file, int line, Text &out)
{
    out.add(file);
    if (line > 0) {
        out.addf(":%d", line);
    }
}

int compare_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        // The service's own problems come last, after those of its lines.
        return (a == nullptr) - (b == nullptr);
    }
    return std::strcmp(a, b);
}

int compare_place(const Problem &a, const Problem &b)
{
    int by_file = compare_text(a.file, b.file);
    if (by_file != 0) {
        return by_file;
    }
    if (a.file == nullptr) {
        // The service's own problems: by what they are about ("login auth").
        by_file = std::strcmp(a.where, b.where);
        if (by_file != 0) {
            return by_file;
        }
    }
    return (a.line > b.line) - (a.line < b.line);
}

int compare_serial(const Problem &a, const Problem &b)
{
    return (a.serial > b.serial) - (a.serial < b.serial);
}

// Place, then what the problem is: equal problems end up side by side.
int by_place_and_kind(const void *left, const void *right)
{
    const auto &a = *static_cast<const Problem *>(left);
    const auto &b = *static_cast<const Problem *>(right);
    int order = compare_place(a, b);
    if (order == 0) {
        order = std::strcmp(a.code, b.code);
    }
    if (order == 0) {
        order = std::strcmp(a.reason, b.reason);
    }
    return order != 0 ? order : compare_serial(a, b);
}

int by_place_and_serial(const void *left, const void *right)
{
    const auto &a = *static_cast<const Problem *>(left);
    const auto &b = *static_cast<const Problem *>(right);
    int order = compare_place(a, b);
    return order != 0 ? order : compare_serial(a, b);
}

void free_problem(Problem &p)
{
    std::free(p.file);
    std::free(p.where);
    std::free(p.reason);
}

}  // namespace

void Problems::add_at(const char *code, const char *file, int line, const char *reason)
{
    Text where;
    place_text(file, line, where);
    add_problem(code, file, line, where.c_str(), reason, false);
}

void Problems::add_consequence(const char *code, const char *file, int line, const char *reason)
{
    Text where;
    place_text(file, line, where);
    add_problem(code, file, line, where.c_str(), reason, true);
}

void Problems::finish()
{
    if (problems_.empty()) {
        return;
    }
    std::qsort(problems_.begin(), problems_.size(), sizeof(Problem), by_place_and_kind);
    // One pass over each place: the first of equal problems stays, and a
    // place with a fault of its own keeps no consequences.
    size_t kept = 0;
    for (size_t begin = 0; begin < problems_.size();) {
        size_t end = begin;
        bool has_cause = false;
        while (end < problems_.size() && compare_place(problems_[begin], problems_[end]) == 0) {
            has_cause = has_cause || !problems_[end].consequence;
            ++end;
        }
        for (size_t i = begin; i < end; ++i) {
            Problem &p = problems_[i];
            bool repeated = kept > 0 && compare_place(problems_[kept - 1], p) == 0 &&
                            std::strcmp(problems_[kept - 1].code, p.code) == 0 &&
                            std::strcmp(problems_[kept - 1].reason, p.reason) == 0;
            if (repeated || (has_cause && p.consequence)) {
                free_problem(p);
            } else {
                problems_[kept++] = p;
            }
        }
        begin = end;
    }
    problems_.truncate(kept);
    std::qsort(problems_.begin(), problems_.size(), sizeof(Problem), by_place_and_serial);
}

namespace {

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char *origin_file(const Origin *origin)
{
    if (origin == nullptr) {
        return "(configuration)";
    }
    return origin->path != nullptr ? origin->path : "(stream)";
}

int origin_line(const Origin *origin) { return origin != nullptr ? origin->line : 0; }

void add_for_origin(Problems &problems, const char *code, const Origin *origin, const char *reason)
{
    problems.add_at(code, origin_file(origin), origin_line(origin), reason);
}

void add_consequence_for_origin(Problems &problems, const char *code, const Origin *origin,
                                const char *reason)
{
    problems.add_consequence(code, origin_file(origin), origin_line(origin), reason);
}

// The words of a control as an administrator writes them.
constexpr const char *kControlWords = "required, requisite, sufficient, optional, include or substack";

// Number of single-letter edits from `a` to `b`, or more than 2 (all that
// matters here: a misspelt control word is close to the one meant).
int edits_apart(const char *a, const char *b)
{
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (la > 32 || lb > 32 || (la > lb ? la - lb : lb - la) > 2) {
        return 3;
    }
    int row[33];
    for (size_t j = 0; j <= lb; ++j) {
        row[j] = static_cast<int>(j);
    }
    for (size_t i = 1; i <= la; ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= lb; ++j) {
            const int above = row[j];
            const bool same = (a[i - 1] | 0x20) == (b[j - 1] | 0x20);
            int best = diagonal + (same ? 0 : 1);
            best = above + 1 < best ? above + 1 : best;
            best = row[j - 1] + 1 < best ? row[j - 1] + 1 : best;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[lb];
}

const char *nearest_control_word(const char *word)
{
    static constexpr const char *kWords[] = {"required", "requisite", "sufficient",
                                             "optional", "include",   "substack"};
    for (const char *candidate : kWords) {
        if (edits_apart(word, candidate) <= 2) {
            return candidate;
        }
    }
    return nullptr;
}

void describe_bad_control(const Origin *origin, const Fault &f, Text &reason)
{
    const char *control = origin != nullptr && origin->control != nullptr ? origin->control : "";
    if (control[0] != '[' && std::strchr(control, '=') == nullptr) {
        reason.addf("unknown control \"%s\": ", control);
        const char *meant = nearest_control_word(control);
        if (meant != nullptr) {
            reason.addf("did you mean \"%s\"? ", meant);
        }
        reason.addf("A control is one of %s, or a bracketed list such as "
                    "[success=ok default=bad]; as written the line fails on every result",
                    kControlWords);
        return;
    }
    reason.addf("the control [%s] cannot be read (%s", control, f.first != nullptr ? f.first : "");
    if (f.second != nullptr && f.second[0] != '\0') {
        reason.addf(" at \"%s\"", f.second);
    }
    reason.add("): write RESULT=ACTION pairs such as [success=ok default=bad]; as written the "
               "line fails on every result");
}

const char *nesting_word(const Origin *origin)
{
    const char *control = origin != nullptr ? origin->control : nullptr;
    return control != nullptr && strcasecmp(control, "substack") == 0 ? "substack" : "include";
}

// The file a module check looked at, when it is not the library's path.
void tried_path(const InspectedStack &stack, const char *path, Text &out)
{
    Text checked;
    stack.checked_path(path, checked);
    if (std::strcmp(checked.c_str(), path) != 0) {
        out.addf(" (looked at %s)", checked.c_str());
    }
}

// A module that would not open: missing, or unusable for a stated reason.
void describe_unloadable(const InspectedStack &stack, const Fault &f, Text &reason,
                         const char *&code)
{
    const char *why = f.second != nullptr ? f.second : "";
    code = std::strcmp(why, "no such file") == 0 ? "module-missing" : "module-unloadable";
    reason.addf("module %s %s: %s", f.first != nullptr ? f.first : "",
                stack.loaded_for_real() ? "did not load" : "would not load", why);
    tried_path(stack, f.first != nullptr ? f.first : "", reason);
    const bool missing = std::strcmp(code, "module-missing") == 0;
    reason.add(missing ? "; the line fails: install the module or correct its name"
                              : "; the line fails: replace the module file");
}

// One fault the reader reported, in an administrator's words; false when
// it needs no problem of its own (it repeats one reported already).
bool describe_fault(const InspectedStack &stack, const Fault &f, const char *&code, Text &reason)
{
    const Origin *o = f.origin;
    const char *first = f.first != nullptr ? f.first : "";
    switch (f.code) {
    case CONF_FAULT_MISSING_TYPE:
        code = "missing-type";
        reason.add("the line has no type: start it with auth, account, session or password");
        return true;
    case CONF_FAULT_UNKNOWN_TYPE:
        code = "unknown-type";
        reason.addf("unknown type \"%s\": the type is auth, account, session or password (with "
                    "a leading '-' when a missing module may be passed over); the line fails",
                    first);
        return true;
    case CONF_FAULT_MISSING_CONTROL:
        code = "missing-control";
        reason.addf("the line has no control: add one of %s after the type; the line fails",
                    kControlWords);
        return true;
    case CONF_FAULT_UNKNOWN_CONTROL:
        code = "unknown-control";
        describe_bad_control(o, f, reason);
        return true;
    case CONF_FAULT_MISSING_MODULE:
        code = "missing-module";
        reason.add("the line names no module: add the module file (pam_example.so) after the "
                   "control; the line fails");
        return true;
    case CONF_FAULT_MISSING_CONFIG_NAME:
        code = "missing-config-name";
        reason.addf("the %s line names no file: add the name of the file to read; the line fails",
                    nesting_word(o));
        return true;
    case CONF_FAULT_SUBSTACK_TOO_DEEP:
        code = "substack-too-deep";
        reason.addf("substacks nest more than %d deep here, so \"%s\" is not read and the line "
                    "fails: nest fewer substacks",
                    PAM_SUBSTACK_MAX_LEVEL - 1, first);
        return true;
    case CONF_FAULT_INCLUDE_TOO_DEEP:
        code = "include-too-deep";
        reason.addf("includes nest too deep here, so \"%s\" is not read and the line fails: "
                    "nest fewer includes",
                    first);
        return true;
    case CONF_FAULT_TOO_MANY_FILES:
        code = "too-many-files";
        reason.addf("the service reads too many configuration files, so \"%s\" is not read and "
                    "the line fails: include fewer files",
                    first);
        return true;
    case CONF_FAULT_CONFIG_NOT_FOUND:
        code = "config-not-found";
        reason.addf("the file \"%s\" this line %ss cannot be opened, so the line fails: create "
                    "it or correct the name",
                    first, nesting_word(o));
        return true;
    case CONF_FAULT_NESTING_LOOP:
        code = "include-loop";
        reason.addf("%s loop: %s is read again through itself, so the line fails: remove the "
                    "line that leads back",
                    first, f.second != nullptr ? f.second : "");
        return true;
    case CONF_FAULT_NESTED_UNREADABLE:
        code = "config-unreadable";
        reason.addf("%s cannot be read to its end (its last line is continued with '\\', or a "
                    "read failed), so the line fails",
                    first);
        return true;
    case CONF_FAULT_READ_ERROR:
        code = "config-unreadable";
        reason.addf("the file cannot be read to its end (%s): the configuration fails", first);
        return true;
    case CONF_FAULT_LINE_NOT_USED:
        code = "line-not-used";
        reason.add("the line could not be registered (out of memory): the configuration fails");
        return true;
    case CONF_FAULT_MODULE_UNLOADABLE:
        describe_unloadable(stack, f, reason, code);
        return true;
    case CONF_FAULT_ENTRY_MISSING:
        code = "entry-missing";
        reason.addf("module %s lacks %s, the function its type needs: the line gives "
                    "module_unknown and fails; use a module made for this type",
                    o != nullptr && o->module != nullptr ? o->module : "", first);
        return true;
    case CONF_FAULT_SERVICE_UNREADABLE:
        code = "service-unreadable";
        reason.addf("the service's file cannot be opened (%s): starting the service fails; "
                    "check its permissions",
                    f.second != nullptr ? f.second : "");
        return true;
    case CONF_FAULT_NO_CONFIGURATION:
        code = "no-configuration";
        reason.addf("there is no configuration: no configuration directory and no %s; "
                    "starting any service fails",
                    first);
        return true;
    case CONF_FAULT_SERVICE_FILE_UNREADABLE:
        code = "config-unreadable";
        // Said at the file itself; a read error was reported at its place already.
        reason.add("the file cannot be read to its end (its last line is continued with '\\', "
                   "or a read failed): starting the service fails");
        return true;
    default:
        // A service without its own file is a finding of its own (below).
        return false;
    }
}

// The files the library looks for a service's own configuration in.
void service_file_paths(const InspectedStack &stack, const char *service, Text &out)
{
    if (stack.confdir() != nullptr) {
        out.addf("%s/%s", stack.confdir(), service);
        return;
    }
    out.addf("%s/%s and %s/%s", PAM_CONFIG_D, service, PAM_CONFIG_DIST_D, service);
}

// A service without a file of its own is left to "other": right for a
// service meant to be denied, a silent surprise for a misspelt name.
void describe_missing_service_file(const InspectedStack &stack, const char *service,
                                   const char *&code, Text &reason)
{
    Text paths;
    service_file_paths(stack, service, paths);
    if (std::strcmp(service, kPamDefaultService) == 0) {
        code = "no-configuration";
        reason.addf("there is no file for \"%s\" (looked for %s): starting it fails", service,
                    paths.c_str());
        return;
    }
    code = "falls-back-to-other";
    reason.addf("the service has no file of its own (looked for %s), so the lines of \"%s\" "
                "decide for it: if the name is misspelt, correct it where the program names its "
                "service; if not, give the service its own file",
                paths.c_str(), kPamDefaultService);
}

// The faults the library's reader reported, each in words at its line.
void lint_faults(const InspectedStack &stack, Problems &problems)
{
    // A line in another reader's form misleads the reader into several
    // faults; the one problem that says how to write it covers them all.
    PointerMap foreign_form;
    PointerMap without_control;
    for (const Fault &f : stack.faults()) {
        const Origin *o = f.origin;
        if (o != nullptr && foreign_form.contains(o)) {
            continue;
        }
        Text hint;
        if (o != nullptr && hint_for_foreign_form(o, hint)) {
            foreign_form.insert(o, 0);
            // The hint starts with "; ".
            add_for_origin(problems, "foreign-form", o, hint.c_str() + 2);
            continue;
        }
        if (f.code == CONF_FAULT_MISSING_CONTROL && o != nullptr) {
            without_control.insert(o, 0);
        }
        // A line that ends before its control ends before its module too.
        if (f.code == CONF_FAULT_MISSING_MODULE && o != nullptr && without_control.contains(o)) {
            continue;
        }
        const char *code = nullptr;
        Text reason;
        if (f.code == CONF_FAULT_SERVICE_FILE_MISSING) {
            describe_missing_service_file(stack, f.first != nullptr ? f.first : "", code, reason);
        } else if (!describe_fault(stack, f, code, reason)) {
            continue;
        }
        if (o != nullptr) {
            add_for_origin(problems, code, o, reason.c_str());
        } else if (f.code == CONF_FAULT_SERVICE_FILE_UNREADABLE) {
            problems.add_at(code, f.first, 0, reason.c_str());
        } else {
            problems.add(code, stack.service(), reason.c_str());
        }
    }
    if (stack.name_refused()) {
        problems.add("service-name-refused", stack.service(),
                     "the library refuses this service name (empty, \".\", \"..\", longer than "
                     "255 bytes or holding a control character): starting it fails");
    } else if (stack.load_result() != PAM_SUCCESS) {
        problems.add("configuration-unusable", stack.service(),
                     "the configuration cannot be used: starting this service fails until the "
                     "faults above are mended");
    }
}

// The first chain of each type: the second handler of an auth or session
// pair comes from the same line.
bool is_first_of_pair(int chain)
{
    int index = chain % 6;
    return index != 1 && index != 4;
}

// For each handler of `chain`, how many handlers of its own level follow it
// before its level ends: one pass from the end, counting per level.
void count_following(handler *chain, PointerMap &index, List<int> &following)
{
    List<handler *> order;
    for (handler *h = chain; h != nullptr; h = h->next) {
        index.insert(h, order.size());
        order.add(h);
        following.add(0);
    }
    int seen[PAM_SUBSTACK_MAX_LEVEL + 1] = {};
    for (size_t i = order.size(); i-- > 0;) {
        const int level = order[i]->stack_level;
        following[i] = seen[level];
        ++seen[level];
        // Going back, a handler of a lower level ends the deeper levels after it.
        for (int deeper = level + 1; deeper <= PAM_SUBSTACK_MAX_LEVEL; ++deeper) {
            seen[deeper] = 0;
        }
    }
}

// The results whose jump is too long, in words: "every result" or a list.
void describe_far_jumps(const handler *h, int following, Text &out)
{
    int far = 0;
    int32_t longest = 0;
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        if (h->actions[code] > following) {
            ++far;
            longest = h->actions[code] > longest ? h->actions[code] : longest;
        }
    }
    out.addf("jump %d ", static_cast<int>(longest));
    if (far == PAM_RESULT_COUNT) {
        out.add("(on every result)");
    } else {
        out.add("(on ");
        const char *separator = "";
        for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
            if (h->actions[code] > following) {
                out.addf("%s%s", separator, _pam_token_table[code]);
                separator = ", ";
            }
        }
        out.add(")");
    }
    out.addf(" goes beyond the end of its level: %d line%s follow%s", following,
             following == 1 ? "" : "s", following == 1 ? "s" : "");
}

void lint_jumps(const InspectedStack &stack, Problems &problems)
{
    for (int chain = 0; chain < 12; ++chain) {
        if (!is_first_of_pair(chain)) {
            continue;
        }
        PointerMap index;
        List<int> following;
        count_following(stack.chain_head(chain), index, following);
        for (handler *h = stack.chain_head(chain); h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            const int after = following[index.find(h)];
            bool too_far = false;
            for (int32_t action : h->actions) {
                too_far = too_far || action > after;
            }
            if (info == nullptr || info->kind == HANDLER_SUBSTACK || !too_far) {
                continue;
            }
            Text reason;
            describe_far_jumps(h, after, reason);
            add_for_origin(problems, "jump-beyond-level", info->origin, reason.c_str());
        }
    }
}

bool all_ignored(const handler *h)
{
    for (int32_t action : h->actions) {
        if (action != ACTION_IGNORE) {
            return false;
        }
    }
    return true;
}

void lint_paths(InspectedStack &stack, StandInWalk &walk, Problems &problems, Text &notes)
{
    for (const Operation &op : kOperations) {
        if (replays_partner(op.choice) || stack.chain(op.choice) == nullptr) {
            continue;
        }
        PathFacts facts;
        analyse_paths(stack, walk, op.choice, facts);
        Text where;
        where.addf("%s %s", stack.service(), op.name);
        if (!facts.complete) {
            notes.addf("%s: analysis stopped after %zu walks; findings about paths may be "
                       "incomplete\n",
                       where.c_str(), facts.paths);
        }
        for (const handler *h : facts.never_run) {
            add_consequence_for_origin(
                problems, "never-reached", stack.info(h)->origin, "can never change the result: no walk of the chain reaches this line");
        }
        for (const handler *h : facts.success_grants_nothing) {
            add_for_origin(problems, "success-grants-nothing", stack.info(h)->origin,
                           "this success grants nothing: it jumps to the end of the chain, where "
                           "nothing has vouched for success (a jump records none), so the walk "
                           "denies; let a line before it decide (ok), end the walk with done, or "
                           "jump to a line that decides");
        }
        for (handler *h = stack.chain(op.choice); h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            if (info->kind != HANDLER_SUBSTACK && all_ignored(h)) {
                add_consequence_for_origin(problems, "ignores-every-result", info->origin,
                                           "can never change the result: every result is ignored");
            }
        }
        if (facts.complete && !facts.any_grant) {
            problems.add("never-grants", where.c_str(), "the chain can never grant: no combination of results passes");
        }
        if (facts.grant_past_checks) {
            Text reason;
            reason.add("a path grants although it jumps over every line that can deny: ");
            for (size_t i = 0; i < facts.granting_path.size(); ++i) {
                Text place;
                describe_place(stack.info(facts.granting_path[i])->origin, place);
                reason.addf("%s%s (%s)", i == 0 ? "" : ", ", place.c_str(),
                            handler_name(facts.granting_path[i]));
            }
            problems.add("grants-past-checks", where.c_str(), reason.c_str());
        }
    }
}

void lint_file_rights(const char *path, const char *what, Problems &problems)
{
    struct stat info {};
    if (stat(path, &info) != 0) {
        return;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Text reason;
        reason.addf("%s is writable by users other than its owner", what);
        problems.add_at("writable-by-others", path, 0, reason.c_str());
    }
    if (geteuid() == 0 && info.st_uid != 0) {
        Text reason;
        reason.addf("%s is not owned by root", what);
        problems.add_at("not-owned-by-root", path, 0, reason.c_str());
    }
}

bool inside_module_dir(const char *path)
{
    return starts_with(path, PAM_MODULE_DIR) && std::strstr(path, "/../") == nullptr;
}

void lint_files(const InspectedStack &stack, Problems &problems)
{
    for (const Origin *o : stack.origins()) {
        if (o->path != nullptr) {
            lint_file_rights(o->path, "configuration file", problems);
        }
    }
    for (const HandlerInfo &info : stack.handlers()) {
        const Origin *o = info.origin;
        if (info.kind == HANDLER_SUBSTACK || info.kind == HANDLER_MUST_FAIL || o == nullptr ||
            o->module == nullptr) {
            continue;
        }
        Text path;
        InspectedStack::resolve_module(o->module, path);
        Text checked;
        stack.checked_path(path.c_str(), checked);
        lint_file_rights(checked.c_str(), "module", problems);
        if (!inside_module_dir(path.c_str())) {
            Text reason;
            reason.addf("module %s is outside the module directory %s", path.c_str(),
                        PAM_MODULE_DIR);
            add_for_origin(problems, "module-outside-directory", o, reason.c_str());
        }
    }
}

}  // namespace

void lint_service(InspectedStack &stack, StandInWalk &walk, Problems &problems, Text &notes)
{
    lint_faults(stack, problems);
    lint_jumps(stack, problems);
    lint_files(stack, problems);
    if (stack.load_result() == PAM_SUCCESS) {
        lint_paths(stack, walk, problems, notes);
    }
    problems.finish();
}

void write_problems(const Problems &problems, const Text &notes, Output &out)
{
    if (out.json) {
        json_problems(problems, notes, out);
        return;
    }
    if (problems.all().empty()) {
        out.text.addf("  %sno problems found%s\n", out.green(), out.plain());
    } else {
        out.text.addf("  %s%zu problem%s:%s\n", out.red(), problems.all().size(),
                      problems.all().size() == 1 ? "" : "s", out.plain());
        for (const Problem &p : problems.all()) {
            out.text.addf("    %s: %s\n", visible(p.where).c_str(), visible(p.reason).c_str());
        }
    }
    if (notes.size() != 0) {
        // Each note ends its line; shown line by line so the ends stay.
        out.text.add(out.yellow());
        for (const char *line = notes.c_str(); *line != '\0';) {
            const char *end = std::strchr(line, '\n');
            size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
            Text one;
            one.add(line, length);
            out.text.addf("  %s\n", visible(one).c_str());
            line += length + (end != nullptr ? 1 : 0);
        }
        out.text.add(out.plain());
    }
}
