/*
 * Collects the problems of one service's configuration and prints them. lint_service runs the
 * passes over the inspected stack in turn: the reader's faults, jumps that overshoot their level,
 * rights of the files involved, and, only for a configuration that loaded, an analysis of the
 * walks through each chain. Each pass adds a code, a place and a reason to the shared Problems
 * list, while remarks about an unfinished analysis go to a separate notes text. write_problems
 * then shows both, as JSON or as text for a terminal.
 */
#include "check/lint.h"

#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "show/describe.h"
#include "check/fault_words.h"
#include "support/hash_map.h"
#include "show/json_problems.h"
#include "read/line_forms.h"
#include "config/pam_conf_text.h"
#include "config/pam_result_tokens.h"
#include "walk/path_analysis.h"
#include "util/pam_paths.h"
#include "show/visible_text.h"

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

// Placed exactly like add_for_origin, but filed as a consequence; lint_paths uses it for lines
// that cannot change the result.
void add_consequence_for_origin(Problems &problems, const char *code, const Origin *origin,
                                const char *reason)
{
    problems.add_consequence(code, origin_file(origin), origin_line(origin), reason);
}

// The faults the library's reader reported, each in words at its line.
// The library opens a module once per load and says so once: every other
// line naming a module that would not open has the same fault.
void lint_repeated_modules(const InspectedStack &stack, const TextMap &unloadable,
                           Problems &problems)
{
    // The map is keyed by the path in the fault, so the name on the line must first be resolved to
    // a path, or a short module name would never match.
    for (const HandlerInfo &info : stack.handlers()) {
        const Origin *o = info.origin;
        if (info.kind != HANDLER_MODULE || o == nullptr || o->module == nullptr) {
            continue;
        }
        Text path;
        InspectedStack::resolve_module(o->module, path);
        const size_t fault = unloadable.find(path.c_str());
        const char *code = nullptr;
        Text reason;
        // The absent test has to come first: the value found is used as an index into the fault
        // list.
        if (fault != TextMap::kAbsent && describe_fault(stack, stack.faults()[fault], code, reason)) {
            // The line the library reported it at gets the same problem,
            // which the list drops as a repeat.
            add_for_origin(problems, code, o, reason.c_str());
        }
    }
}

void lint_faults(const InspectedStack &stack, Problems &problems)
{
    // A line in another reader's form misleads the reader into several
    // faults; the one problem that says how to write it covers them all.
    PointerMap foreign_form;
    // Used as a set of lines, like the map above: the stored 0 means nothing, only the presence of
    // the origin counts.
    PointerMap without_control;
    TextMap unloadable;  // module path -> its fault
    for (size_t i = 0; i < stack.faults().size(); ++i) {
        const Fault &f = stack.faults()[i];
        const Origin *o = f.origin;
        // Noted before the checks that skip a fault, so a module that failed on a foreign-form
        // line is still found for the other lines that name it.
        if (f.code == CONF_FAULT_MODULE_UNLOADABLE && f.first != nullptr) {
            unloadable.insert(f.first, i);
        }
        if (o != nullptr && foreign_form.contains(o)) {
            continue;
        }
        Text hint;
        // The first fault of such a line yields the hint; later faults of the same line stop at
        // the test above.
        if (o != nullptr && hint_for_foreign_form(o, hint)) {
            foreign_form.insert(o, 0);
            // The hint starts with "; ".
            add_for_origin(problems, "foreign-form", o, hint.c_str() + 2);
            continue;
        }
        // Relies on the missing control being recorded before the missing module of the same line;
        // the test below then drops the second fault.
        if (f.code == CONF_FAULT_MISSING_CONTROL && o != nullptr) {
            without_control.insert(o, 0);
        }
        // A line that ends before its control ends before its module too.
        if (f.code == CONF_FAULT_MISSING_MODULE && o != nullptr && without_control.contains(o)) {
            continue;
        }
        const char *code = nullptr;
        Text reason;
        if (!describe_fault(stack, f, code, reason)) {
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
    // Has to wait until the loop is done, when the map holds all the modules that would not open.
    lint_repeated_modules(stack, unloadable, problems);
    // A refused name gets its own explanation, so the general "configuration-unusable" is left for
    // the other failed loads.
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
    // The 12 chains are two runs of six, with the second of a pair at 1 and 4 in each: 1, 4, 7 and
    // 10 are left out, so a line is not reported twice for one jump.
    int index = chain % 6;
    return index != 1 && index != 4;
}

// For each handler of `chain`, how many handlers of its own level follow it
// before its level ends: one pass from the end, counting per level.
void count_following(handler *chain, PointerMap &index, List<int> &following)
{
    // `order`, `following` and the positions stored in `index` share one numbering, which lets a
    // caller go from a handler to its count.
    List<handler *> order;
    for (handler *h = chain; h != nullptr; h = h->next) {
        index.insert(h, order.size());
        order.add(h);
        following.add(0);
    }
    // seen[n] is the number of handlers of level n met so far, going backwards, in the current
    // stretch of that level. Levels 0, 1, 1, 0 give following counts 1, 1, 0, 0: the first handler
    // counts only the last one, not the two inside the substack.
    int seen[PAM_SUBSTACK_MAX_LEVEL + 1] = {};
    // The test runs before the decrement, so index 0 is still visited and an empty chain does
    // nothing, although the index is unsigned.
    for (size_t i = order.size(); i-- > 0;) {
        const int level = order[i]->stack_level;
        following[i] = seen[level];
        ++seen[level];
        // Going back, a handler of a lower level ends the deeper levels after it.
        for (int deeper = level + 1; deeper <= PAM_SUBSTACK_MAX_LEVEL; ++deeper) {
            // Without this reset, two substacks separated by an outer line would be counted as
            // one, and a jump out of the first would look short enough.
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
        // `following` is never negative, so actions that are zero or below are not taken for
        // jumps. With 2 handlers following, a jump of 2 is accepted and one of 3 is too far.
        if (h->actions[code] > following) {
            ++far;
            // Only the longest jump is printed, even when the listed results have different ones:
            // jumps of 3 and 5 with 2 lines following read "jump 5", followed by both results.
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
    // Noun and verb change together: "1 line follows", but "0 lines follow" and "2 lines follow".
    out.addf(" goes beyond the end of its level: %d line%s follow%s, so the walk denies there; "
             "jump no further than the lines that follow",
             following, following == 1 ? "" : "s", following == 1 ? "s" : "");
}

void lint_jumps(const InspectedStack &stack, Problems &problems)
{
    for (int chain = 0; chain < 12; ++chain) {
        if (!is_first_of_pair(chain)) {
            continue;
        }
        PointerMap index;
        List<int> following;
        // Filled from the same chain head as the loop below, so the lookup of each handler there
        // finds a position.
        count_following(stack.chain_head(chain), index, following);
        for (handler *h = stack.chain_head(chain); h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            const int after = following[index.find(h)];
            bool too_far = false;
            for (int32_t action : h->actions) {
                too_far = too_far || action > after;
            }
            // Substack handlers are passed over even when an action exceeds the count, so the
            // finding is made for the other handlers of the chain.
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

// Analyses each operation's chain separately, except for operations that replay a partner's chain
// or have no chain at all.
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
        // Reaching the limit is a note, not a problem, as it says something about the analysis and
        // not about the configuration. What was found up to then is still reported below.
        if (!facts.complete) {
            notes.addf("%s: analysis stopped after %zu walks; findings about paths may be "
                       "incomplete\n",
                       where.c_str(), facts.paths);
        }
        for (const handler *h : facts.never_run) {
            add_consequence_for_origin(
                problems, "never-reached", stack.info(h)->origin,
                "can never change the result: no walk of the chain reaches this line; remove it, "
                "or change the lines before it that always end or jump over it");
        }
        for (const handler *h : facts.success_grants_nothing) {
            add_for_origin(problems, "success-grants-nothing", stack.info(h)->origin,
                           "this success grants nothing: it jumps to the end of the chain, where "
                           "nothing has vouched for success (a jump records none), so the walk "
                           "denies; let a line before it decide (ok), end the walk with done, or "
                           "jump to a line that decides");
        }
        // Looks at the actions alone and needs no walk, so it holds even when the analysis stopped
        // early.
        for (handler *h = stack.chain(op.choice); h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            if (info->kind != HANDLER_SUBSTACK && all_ignored(h)) {
                add_consequence_for_origin(problems, "ignores-every-result", info->origin,
                                           "can never change the result: every result is "
                                           "ignored; remove the line or give it a control that "
                                           "counts its result");
            }
        }
        // Only a complete analysis can prove this: a walk that was not tried might have granted.
        if (facts.complete && !facts.any_grant) {
            problems.add("never-grants", where.c_str(),
                         "the chain can never grant: no combination of results passes, so every "
                         "call is denied; mend the faults of its lines, or give it a line that "
                         "can succeed");
        }
        if (facts.grant_past_checks) {
            Text reason;
            reason.add("a path grants although it jumps over every line that can deny: ");
            // A long path is named by its first lines: enough to find it.
            constexpr size_t kNamed = 8;
            // A path of 11 lines is shown as its first 8 and "and 3 more"; one of exactly 8 gets
            // no such ending.
            const size_t length = facts.granting_path.size();
            for (size_t i = 0; i < length && i < kNamed; ++i) {
                Text place;
                describe_place(stack.info(facts.granting_path[i])->origin, place);
                reason.addf("%s%s (%s)", i == 0 ? "" : ", ", place.c_str(),
                            handler_name(facts.granting_path[i]));
            }
            if (length > kNamed) {
                reason.addf(" and %zu more", length - kNamed);
            }
            reason.add("; make sure the jump cannot pass every check, or that a check follows it");
            problems.add("grants-past-checks", where.c_str(), reason.c_str());
        }
    }
}

// Each file is looked at once, however many lines name it.
void lint_file_rights(const char *path, const char *what, Problems &problems, List<char *> &seen,
                      TextMap &seen_index)
{
    if (seen_index.find(path) != TextMap::kAbsent) {
        return;
    }
    // The caller's path may live in a Text that ends with its loop round, so a copy is kept for
    // later lookups. lint_files frees the copies after its last call here.
    char *kept = copy_text(path);
    seen_index.insert(kept, seen.size());
    seen.add(kept);
    struct stat info {};
    // A file that cannot be examined yields no finding here, and as it is already marked as seen
    // it is not tried again. stat follows symbolic links, so the rights judged are those of the
    // target.
    if (stat(path, &info) != 0) {
        return;
    }
    // Either write bit is enough: mode 0664 is reported, 0644 is not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Text reason;
        reason.addf("%s is writable by users other than its owner: anyone who can write it "
                    "decides who gets in; chmod go-w it",
                    what);
        problems.add_at("writable-by-others", path, 0, reason.c_str());
    }
    // Ownership is judged only when the effective user is root; run by another user, the check is
    // silent about owners.
    if (geteuid() == 0 && info.st_uid != 0) {
        Text reason;
        reason.addf("%s is not owned by root: its owner decides who gets in; chown root it", what);
        problems.add_at("not-owned-by-root", path, 0, reason.c_str());
    }
}

bool inside_module_dir(const char *path)
{
    // A comparison of text alone, without resolving links: a path that starts in the module
    // directory but contains "/../" counts as outside, since it can climb out again.
    return starts_with(path, PAM_MODULE_DIR) && std::strstr(path, "/../") == nullptr;
}

// Shares one list of seen paths between configuration files and modules, and owns the copies in it
// until the end.
void lint_files(const InspectedStack &stack, Problems &problems)
{
    List<char *> seen;
    TextMap seen_index;
    for (const Origin *o : stack.origins()) {
        if (o->path != nullptr) {
            lint_file_rights(o->path, "configuration file", problems, seen, seen_index);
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
        // Two paths are in play: rights are read from the file actually inspected, while the
        // directory test below uses the path the library would load.
        stack.checked_path(path.c_str(), checked);
        lint_file_rights(checked.c_str(), "module", problems, seen, seen_index);
        if (!inside_module_dir(path.c_str())) {
            Text reason;
            reason.addf("module %s is outside the module directory %s: whoever controls that "
                        "place controls the module; install it in the module directory",
                        path.c_str(), PAM_MODULE_DIR);
            // Reported at each line that names such a module, unlike the rights above, which are
            // looked at once per file.
            add_for_origin(problems, "module-outside-directory", o, reason.c_str());
        }
    }
    for (char *path : seen) {
        std::free(path);
    }
}

}  // namespace

// Jumps and files are examined even when the load failed, so one run shows as much as possible;
// walking the chains is only meaningful for a configuration the library accepts. finish comes
// last, once all the passes have added their problems.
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
    // The JSON form carries the notes too, so nothing below may run after it.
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
            // Places and reasons can quote text from the configuration, so both go through visible
            // before reaching the terminal.
            out.text.addf("    %s: %s\n", visible(p.where).c_str(), visible(p.reason).c_str());
        }
    }
    if (notes.size() != 0) {
        // Each note ends its line; shown line by line so the ends stay.
        out.text.add(out.yellow());
        for (const char *line = notes.c_str(); *line != '\0';) {
            const char *end = std::strchr(line, '\n');
            // A last note without a newline runs to the end of the text, and the step below then
            // skips no extra character. For "a\nb" the steps are 2 and 1, ending exactly on the
            // terminating zero.
            size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
            Text one;
            one.add(line, length);
            out.text.addf("  %s\n", visible(one).c_str());
            line += length + (end != nullptr ? 1 : 0);
        }
        out.text.add(out.plain());
    }
}
