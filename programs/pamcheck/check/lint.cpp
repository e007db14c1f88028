#include "lint.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "describe.h"
#include "json_problems.h"
#include "line_forms.h"
#include "path_analysis.h"
#include "pam_paths.h"
#include "visible_text.h"

Problems::~Problems()
{
    for (Problem &p : problems_) {
        std::free(p.where);
        std::free(p.reason);
    }
}

void Problems::add(const char *where, const char *reason)
{
    for (const Problem &p : problems_) {
        if (std::strcmp(p.where, where) == 0 && std::strcmp(p.reason, reason) == 0) {
            return;
        }
    }
    problems_.add({copy_text(where), copy_text(reason)});
}

bool Problems::add_for_line(const char *where, const char *reason)
{
    for (const Problem &p : problems_) {
        if (std::strcmp(p.where, where) == 0) {
            return false;
        }
    }
    problems_.add({copy_text(where), copy_text(reason)});
    return true;
}

namespace {

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The reader's own messages: each names a fault of the line it was written for.
void lint_messages(const InspectedStack &stack, Problems &problems)
{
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
            problems.add(stack.service(), text);
            continue;
        }
        Text where;
        describe_place(m.origin, where);
        Text reason;
        reason.add(text);
        hint_for_foreign_form(m.origin, reason);
        problems.add_for_line(where.c_str(), reason.c_str());
    }
    if (stack.name_refused()) {
        problems.add(stack.service(), "the library refuses this service name: starting it fails");
    } else if (stack.load_result() != PAM_SUCCESS) {
        problems.add(stack.service(),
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

void lint_jumps(const InspectedStack &stack, Problems &problems)
{
    for (const HandlerInfo &info : stack.handlers()) {
        const handler *h = info.h;
        if (info.kind == HANDLER_SUBSTACK || !is_first_of_pair(info.chain)) {
            continue;
        }
        int following = 0;
        for (const handler *n = h->next; n != nullptr && n->stack_level >= h->stack_level;
             n = n->next) {
            following += n->stack_level == h->stack_level ? 1 : 0;
        }
        for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
            int32_t jump = h->actions[code];
            if (jump > following) {
                Text where;
                describe_place(info.origin, where);
                Text reason;
                reason.addf("jump %d (on %s) goes beyond the end of its level: %d line%s follow%s",
                            jump, _pam_token_table[code], following, following == 1 ? "" : "s",
                            following == 1 ? "s" : "");
                problems.add_for_line(where.c_str(), reason.c_str());
            }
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
            Text place;
            describe_place(stack.info(h)->origin, place);
            problems.add_for_line(
                place.c_str(), "can never change the result: no walk of the chain reaches this line");
        }
        for (handler *h = stack.chain(op.choice); h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            if (info->kind != HANDLER_SUBSTACK && all_ignored(h)) {
                Text place;
                describe_place(info->origin, place);
                problems.add_for_line(place.c_str(),
                                      "can never change the result: every result is ignored");
            }
        }
        if (facts.complete && !facts.any_grant) {
            problems.add(where.c_str(), "the chain can never grant: no combination of results passes");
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
            problems.add(where.c_str(), reason.c_str());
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
        problems.add(path, reason.c_str());
    }
    if (geteuid() == 0 && info.st_uid != 0) {
        Text reason;
        reason.addf("%s is not owned by root", what);
        problems.add(path, reason.c_str());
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
            Text where;
            describe_place(o, where);
            Text reason;
            reason.addf("module %s is outside the module directory %s", path.c_str(),
                        PAM_MODULE_DIR);
            problems.add_for_line(where.c_str(), reason.c_str());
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
