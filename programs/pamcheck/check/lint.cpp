#include "lint.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "describe.h"
#include "line_forms.h"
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

// The reader's own messages: each names a fault of the line it was written for.
void lint_messages(const InspectedStack &stack, Problems &problems)
{
    // A line in another reader's form misleads the reader into several
    // faults; the one problem that says how to write it covers them all.
    PointerMap foreign_form;
    for (const Message &m : stack.messages()) {
        if ((m.priority & LOG_PRIMASK) > LOG_ERR) {
            continue;
        }
        const char *text = m.text;
        if (starts_with(text, "pam ")) {
            text += 4;
        }
        // Said once more by the line before it, or not a fault.
        if (starts_with(text, "adding faulty module") ||
            starts_with(text, "_pam_init_handlers: no default config") ||
            starts_with(text, "error reading PAM configuration file") ||
            starts_with(text, "_pam_init_handlers: [")) {
            continue;
        }
        if (m.origin == nullptr) {
            problems.add("library-message", stack.service(), text);
            continue;
        }
        if (foreign_form.contains(m.origin)) {
            continue;
        }
        Text reason;
        reason.add(text);
        if (hint_for_foreign_form(m.origin, reason)) {
            foreign_form.insert(m.origin, 0);
        }
        add_for_origin(problems, "library-message", m.origin, reason.c_str());
    }
    if (stack.name_refused()) {
        problems.add("service-name-refused", stack.service(), "the library refuses this service name: starting it fails");
    } else if (stack.load_result() != PAM_SUCCESS) {
        problems.add("configuration-unusable", stack.service(),
                     "the configuration cannot be used: starting this service fails");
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
    lint_messages(stack, problems);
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
        out.writer.key("problems").begin_array();
        for (const Problem &p : problems.all()) {
            out.writer.begin_object().field("where", p.where).field("reason", p.reason).end_object();
        }
        out.writer.end_array();
        out.writer.field("notes", notes.c_str());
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
