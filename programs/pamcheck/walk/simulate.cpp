/*
 * Answers two questions about a service's PAM chains by walking them with chosen module results:
 * what happens when given modules return given codes, and which sets of succeeding modules are
 * enough to pass. Both hand StandInWalk a static pick function and a context object, which the
 * walk calls for a module's result. The scripted side parses MODULE=CODE text, runs the chosen
 * operations in order and writes each trace from the WalkResult and the marks on the handlers. The
 * policy side tries every combination of successes and keeps the minimal ones. Results recorded by
 * one walk can steer a later one, so both sides clear them before starting afresh.
 */
#include "walk/simulate.h"

#include <cstring>

#include "show/describe.h"
#include "show/json_problems.h"
#include "show/visible_text.h"

// Each entry owns the copy of its target that parse made; the code beside it needs no release.
SimulationScript::~SimulationScript()
{
    for (ScriptEntry &e : entries_) {
        std::free(e.target);
    }
}

// Adds to the entries already held, so several texts can build one script. On a bad item it fills
// in the reason and returns false, but the entries before that item stay in the script.
bool SimulationScript::parse(const char *text, Text &reason)
{
    // Items are cut apart by writing terminators over the commas and equals signs, which the
    // caller's const text does not allow.
    char *copy = copy_text(text);
    char *rest = copy;
    bool ok = true;
    while (ok && rest != nullptr) {
        char *item = rest;
        // After the last item there is no comma, so the remainder becomes null and the loop ends.
        rest = std::strchr(rest, ',');
        if (rest != nullptr) {
            *rest++ = '\0';
        }
        // Empty items are passed over: "a=X,,b=Y," gives two entries, and an empty text gives none
        // without being an error.
        if (*item == '\0') {
            continue;
        }
        // Splitting at the last equals sign lets the target contain one itself. A sign in first
        // place would leave an empty target, so it is refused like a missing one.
        char *equals = std::strrchr(item, '=');
        if (equals == nullptr || equals == item) {
            reason.addf("\"%s\" is not MODULE=CODE", item);
            ok = false;
            break;
        }
        *equals = '\0';
        int code = result_from_text(equals + 1);
        // PAM_INCOMPLETE is a real code but pauses a walk instead of letting it finish, hence its
        // separate wording.
        if (code < 0 || code == PAM_INCOMPLETE) {
            reason.addf("\"%s\" is not a result code%s", equals + 1,
                        code == PAM_INCOMPLETE ? " a simulation can use" : "");
            ok = false;
            break;
        }
        // The target is copied again because the item points into the working copy, which is freed
        // below.
        entries_.add({copy_text(item), code});
    }
    std::free(copy);
    return ok;
}

namespace {

// "pam_example_deny" and "pam_example_deny.so" both name the module pam_example_deny.
bool names_module(const char *target, const char *mod_name)
{
    if (mod_name == nullptr) {
        return false;
    }
    // The character after the matched prefix must end the name or start a suffix. With mod_name
    // "pam_unix", the target "/lib/pam_unix.so" has base "pam_unix.so": eight characters match and
    // a dot follows, so it names the module, while "pam_unix2" does not.
    size_t length = std::strlen(mod_name);
    const char *slash = std::strrchr(target, '/');
    const char *base = slash != nullptr ? slash + 1 : target;
    return std::strncmp(base, mod_name, length) == 0 &&
           (base[length] == '\0' || base[length] == '.');
}

// "file:line", the file by its path or its last component.
bool names_line(const char *target, const Origin *origin)
{
    // The last colon separates the line number, so the path before it may hold colons too.
    const char *colon = std::strrchr(target, ':');
    if (origin == nullptr || origin->path == nullptr || colon == nullptr) {
        return false;
    }
    char *end = nullptr;
    long line = std::strtol(colon + 1, &end, 10);
    // Anything left after the digits, as in "login:12x", rules the target out.
    if (*end != '\0' || line != origin->line) {
        return false;
    }
    // The file part of the target ends at the colon, not at a terminator, so lengths are compared
    // as well as characters. "common-auth:12" has a file part of 11 characters, which matches the
    // last component of "/etc/pam.d/common-auth" but not that of "/etc/pam.d/common-auth-extra".
    size_t file_length = static_cast<size_t>(colon - target);
    const char *path = origin->path;
    size_t path_length = std::strlen(path);
    if (path_length == file_length && std::strncmp(path, target, file_length) == 0) {
        return true;
    }
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    return std::strlen(base) == file_length && std::strncmp(base, target, file_length) == 0;
}

// The pointer returned leads into the entry list, so it must not be kept across a change to that
// list. Null means no entry names the handler.
const ScriptEntry *entry_for(const List<ScriptEntry> &entries, const InspectedStack &stack,
                             const handler *h)
{
    const HandlerInfo *info = stack.info(h);
    const ScriptEntry *found = nullptr;
    // The last entry that names the handler wins, as later arguments do.
    for (const ScriptEntry &e : entries) {
        // A colon anywhere in the target selects the file:line form; such a target is not tried as
        // a module name.
        if (std::strchr(e.target, ':') != nullptr
                ? names_line(e.target, info != nullptr ? info->origin : nullptr)
                : names_module(e.target, h->mod_name)) {
            found = &e;
        }
    }
    return found;
}

}  // namespace

// Modules the script does not mention succeed, so a script need only list the departures from
// that.
int SimulationScript::code_for(const InspectedStack &stack, const handler *h) const
{
    const ScriptEntry *e = entry_for(entries_, stack, h);
    return e != nullptr ? e->code : PAM_SUCCESS;
}

// Tells an explicit entry from the default: code_for gives PAM_SUCCESS in both cases when the
// entry itself says success.
bool SimulationScript::names(const InspectedStack &stack, const handler *h) const
{
    return entry_for(entries_, stack, h) != nullptr;
}

namespace {

// Context for the walk's callback. It borrows the stack and the script, so both must outlive the
// run.
struct ScriptedRun {
    const InspectedStack *stack;
    const SimulationScript *script;
    static int pick(void *context, const handler *h)
    {
        auto &self = *static_cast<ScriptedRun *>(context);
        return self.script->code_for(*self.stack, h);
    }
};

// The grantor marks sit on the chain's handlers, not in the WalkResult, so they are read after a
// walk and before another one can change them.
void list_grantors(handler *chain, List<const handler *> &grantors)
{
    for (handler *h = chain; h != nullptr; h = h->next) {
        if (h->grantor != 0) {
            grantors.add(h);
        }
    }
}

// Lines of the chain the walk passed over between two run lines.
void write_skips(const InspectedStack &stack, const handler *from, const handler *to, Output &out)
{
    for (const handler *h = from; h != nullptr && h != to; h = h->next) {
        const HandlerInfo *info = stack.info(h);
        // A substack opener runs no module of its own, so it is not reported as skipped.
        if (info == nullptr || info->kind == HANDLER_SUBSTACK) {
            continue;
        }
        Text place;
        describe_place(info->origin, place);
        if (out.json) {
            out.writer.begin_object();
            json_line_place(out.writer, info->origin);
            out.writer.field("module", handler_name(h)).flag("skipped", true).end_object();
        } else {
            out.text.addf("      %s%s %s: skipped%s\n", out.dim(), visible(place).c_str(),
                          visible(handler_name(h)).c_str(), out.plain());
        }
    }
}

void write_step(const InspectedStack &stack, const Step &step, Output &out)
{
    const HandlerInfo *info = stack.info(step.h);
    Text place;
    describe_place(info != nullptr ? info->origin : nullptr, place);
    // The tokens are all still in use when the line is written, so each has its own buffer and
    // none can overwrite another.
    char b1[32];
    char b2[32];
    char b3[32];
    char b4[32];
    const char *result = result_token(step.result, b1);
    // The index may lie outside the action table; it is checked before the lookup, and such a step
    // is shown as bad.
    bool in_range = step.index >= 0 && step.index < PAM_RESULT_COUNT;
    const char *action = in_range ? action_word(step.h->actions[step.index], b2) : "bad (out of range)";
    const char *status = result_token(step.status, b3);
    if (out.json) {
        out.writer.begin_object();
        json_line_place(out.writer, info != nullptr ? info->origin : nullptr);
        out.writer.field("module", handler_name(step.h))
            .field("level", step.h->stack_level)
            .field("result", result)
            .field("looked_up_by", result_token(step.index, b4))
            .field("action", action)
            .field("impression", impression_word(step.impression))
            .field("status", status)
            .end_object();
        return;
    }
    out.text.addf("      ");
    for (int i = 0; i < step.h->stack_level; ++i) {
        out.text.add("  ");
    }
    out.text.addf("%s %s -> %s", visible(place).c_str(), visible(handler_name(step.h)).c_str(),
                  result);
    // The action is chosen by the index, not by what the module just returned. The two can differ
    // when an operation replays the results its partner recorded, and the reader needs the
    // recorded one to make sense of the action.
    if (step.index != step.result) {
        out.text.addf(" (acts on the recorded %s)", result_token(step.index, b4));
    }
    out.text.addf(": %s; impression %s, status %s\n", action, impression_word(step.impression),
                  status);
}

// Choices count from 1, while kOperations is indexed from 0. Must follow the walk of the same
// choice directly, as the grantors come from the chain itself.
void write_trace(const InspectedStack &stack, int choice, const WalkResult &result, Output &out)
{
    handler *chain = stack.chain(choice);
    List<const handler *> grantors;
    list_grantors(chain, grantors);
    char b[32];
    const char *name = kOperations[choice - 1].name;
    if (out.json) {
        out.writer.begin_object().field("operation", name);
        out.writer.key("steps").begin_array();
    } else {
        out.text.addf("    %s%s%s:\n", out.bold(), name, out.plain());
        if (stack.load_result() != PAM_SUCCESS) {
            out.text.add("      the configuration cannot be read: the start fails\n");
        } else if (result.empty_chain) {
            out.text.add("      no lines: denied\n");
        }
    }
    // Holds the first handler not yet accounted for, so whatever lies between it and the next step
    // was passed over.
    const handler *next = chain;
    for (const Step &step : result.steps) {
        write_skips(stack, next, step.h, out);
        write_step(stack, step, out);
        next = step.h->next;
    }
    // Covers the lines after the last step, or the whole chain when the walk made no step.
    write_skips(stack, next, nullptr, out);
    const char *final_result = result_token(result.status, b);
    if (out.json) {
        out.writer.end_array().field("result", final_result);
        out.writer.key("grantors").begin_array();
        for (const handler *h : grantors) {
            out.writer.begin_object();
            json_line_place(out.writer, stack.info(h)->origin);
            out.writer.field("module", handler_name(h)).end_object();
        }
        out.writer.end_array().end_object();
        return;
    }
    out.text.addf("      result: %s%s%s", result.status == PAM_SUCCESS ? out.green() : out.red(),
                  final_result, out.plain());
    if (!grantors.empty()) {
        out.text.add("; granted by");
        for (const handler *h : grantors) {
            Text place;
            describe_place(stack.info(h)->origin, place);
            out.text.addf(" %s (%s)", visible(handler_name(h)).c_str(), visible(place).c_str());
        }
    }
    out.text.add('\n');
}

}  // namespace

void simulate_service(InspectedStack &stack, StandInWalk &walk, const SimulationScript &script,
                      const int *choices, size_t count, Output &out)
{
    ScriptedRun run{&stack, &script};
    WalkResult result;
    if (out.json) {
        out.writer.key("simulation").begin_array();
    } else {
        out.text.addf("  %ssimulation%s\n", out.bold(), out.plain());
    }
    // Cleared once for the whole simulation and not per operation: an operation that replays its
    // partner needs what the partner recorded earlier in this loop, so the order of the choices
    // matters.
    walk.forget_recorded_results();
    for (size_t i = 0; i < count; ++i) {
        walk.run(choices[i], ScriptedRun::pick, &run, result);
        write_trace(stack, choices[i], result, out);
    }
    if (out.json) {
        out.writer.end_array();
    }
}

namespace {

// Bit i of the mask makes modules[i] succeed. Mask 5 is binary 101, so modules 0 and 2 succeed and
// the rest fail. A module used on several lines gives the same answer on each of them.
struct PolicyRun {
    const List<const char *> *modules;
    unsigned mask;
    static int pick(void *context, const handler *h)
    {
        auto &self = *static_cast<PolicyRun *>(context);
        for (size_t i = 0; i < self.modules->size(); ++i) {
            if (h->mod_name != nullptr && std::strcmp((*self.modules)[i], h->mod_name) == 0) {
                return (self.mask & (1u << i)) != 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
            }
        }
        // Handlers without a listed name count as failing.
        return PAM_AUTH_ERR;
    }
};

void add_modules_of(StandInWalk &walk, handler *chain, List<const char *> &modules)
{
    for (handler *h = chain; h != nullptr; h = h->next) {
        // Only modules whose result is open become part of the combinations; one with a fixed
        // result would double the work without changing an outcome.
        if (h->handler_kind == HANDLER_SUBSTACK || walk.fixed_result(h) >= 0 ||
            h->mod_name == nullptr) {
            continue;
        }
        bool known = false;
        for (const char *m : modules) {
            known = known || std::strcmp(m, h->mod_name) == 0;
        }
        if (!known) {
            // The name is borrowed from the handler, so the list is usable only as long as the
            // chain is.
            modules.add(h->mod_name);
        }
    }
}

void write_set(const List<const char *> &modules, unsigned mask, Text &out)
{
    // With no module needed, joining names would give an empty text.
    if (mask == 0) {
        out.add("everyone (no module needs to succeed)");
        return;
    }
    int members = 0;
    for (size_t i = 0; i < modules.size(); ++i) {
        if ((mask & (1u << i)) != 0) {
            // The counter is still zero for the first member only, which therefore gets no
            // separator: mask 3 gives "a AND b", mask 1 gives "a alone".
            out.addf("%s%s", members++ == 0 ? "" : " AND ", modules[i]);
        }
    }
    if (members == 1) {
        out.add(" alone");
    }
}

}  // namespace

// Returns false, before any walk, when there are too many modules; the module list is filled even
// then, so the caller can report its size. Bit i in each minimal mask refers to position i of that
// list.
bool find_policy(InspectedStack &stack, StandInWalk &walk, int choice, List<const char *> &modules,
                 List<unsigned> &minimal)
{
    bool replay = replays_partner(choice);
    int partner = choice - 1;
    // A replaying operation depends on its partner's results, so the partner's modules belong to
    // the combinations as well.
    if (replay) {
        add_modules_of(walk, stack.chain(partner), modules);
    }
    add_modules_of(walk, stack.chain(choice), modules);
    // Each further module doubles the walks, from 1024 for ten to 2048 for eleven, and the limit
    // also bounds the shift below.
    if (modules.size() > kMaxPolicyModules) {
        return false;
    }
    PolicyRun run{&modules, 0};
    WalkResult result;
    unsigned combinations = 1u << modules.size();
    auto *grants = static_cast<bool *>(std::calloc(combinations, sizeof(bool)));
    if (grants == nullptr) {
        std::abort();
    }
    for (unsigned mask = 0; mask < combinations; ++mask) {
        run.mask = mask;
        // Without this, results recorded under the previous mask could decide a replay under this
        // one.
        walk.forget_recorded_results();
        if (replay) {
            walk.run(partner, PolicyRun::pick, &run, result);
        }
        grants[mask] = walk.run(choice, PolicyRun::pick, &run, result) == PAM_SUCCESS;
    }
    // Minimal: no proper subset grants too (success of more modules need
    // not keep granting, so every subset is looked at).
    for (unsigned mask = 0; mask < combinations; ++mask) {
        bool smaller = false;
        // Steps down through the proper subsets of the mask: for 5 (binary 101) they are 4, 1 and
        // 0. For mask 0 the first value equals the mask, so the loop is not entered and a granting
        // empty set is minimal; it then rules out every larger set.
        for (unsigned sub = (mask - 1) & mask; grants[mask] && !smaller && sub != mask;
             sub = (sub - 1) & mask) {
            smaller = grants[sub];
            if (sub == 0) {
                break;
            }
        }
        if (grants[mask] && !smaller) {
            minimal.add(mask);
        }
    }
    std::free(grants);
    return true;
}

void who_can_pass(InspectedStack &stack, StandInWalk &walk, int choice, Output &out)
{
    List<const char *> modules;
    List<unsigned> minimal;
    bool too_many = !find_policy(stack, walk, choice, modules, minimal);
    const char *name = kOperations[choice - 1].name;
    if (out.json) {
        out.writer.key("who_can_pass").begin_object().field("operation", name);
        out.writer.key("modules").begin_array();
        for (const char *m : modules) {
            out.writer.string(m);
        }
        out.writer.end_array();
    } else {
        out.text.addf("  %swho can pass %s%s\n", out.bold(), name, out.plain());
    }
    if (out.json) {
        out.writer.flag("too_many_modules", too_many);
        out.writer.key("sets").begin_array();
        for (unsigned mask : minimal) {
            out.writer.begin_array();
            for (size_t i = 0; i < modules.size(); ++i) {
                if ((mask & (1u << i)) != 0) {
                    out.writer.string(modules[i]);
                }
            }
            out.writer.end_array();
        }
        out.writer.end_array();
        Text policy;
        for (size_t i = 0; i < minimal.size(); ++i) {
            policy.add(i == 0 ? "" : " OR ");
            write_set(modules, minimal[i], policy);
        }
        // Null stands for a policy that was not worked out, while "nobody" means that every
        // combination was tried and none passed.
        out.writer.field("policy", too_many ? nullptr : minimal.empty() ? "nobody" : policy.c_str());
        out.writer.end_object();
        return;
    }
    if (too_many) {
        out.text.addf("    %zu modules: more than %zu, too many combinations to try\n",
                      modules.size(), kMaxPolicyModules);
        return;
    }
    if (minimal.empty()) {
        out.text.add("    nobody: no combination of successes passes\n");
        return;
    }
    for (size_t i = 0; i < minimal.size(); ++i) {
        Text set;
        write_set(modules, minimal[i], set);
        out.text.addf("    %s%s\n", i == 0 ? "" : "OR ", visible(set).c_str());
    }
}
