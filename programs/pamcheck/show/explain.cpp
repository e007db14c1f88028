/*
 * Writes out what each operation of a service runs, as human text or as part of the JSON document,
 * depending on out.json. explain_service asks the inspected stack for the chain of each operation,
 * walks its handlers and passes them to json_handler or text_handler. Both take their verdict from
 * describe_module_state, so the two forms agree on whether a line runs and why. In JSON the result
 * is an "operations" member, so the caller must already have an object open in out.writer.
 */
#include "show/explain.h"

#include "show/describe.h"
#include "show/visible_text.h"

namespace {

// What the module file check (or the real load) found for a handler;
// false when the handler cannot run as written.
bool describe_module_state(const InspectedStack &stack, const HandlerInfo &info, Text &out)
{
    const Origin *origin = info.origin;
    // Decided first, because such a line has its verdict whatever its module would be.
    if (info.kind == HANDLER_MUST_FAIL) {
        out.add("line cannot be used: always fails (perm_denied)");
        return false;
    }
    // Nothing to look up here: the answer is true and out stays empty, which text_handler relies
    // on to print no state line.
    if (info.kind == HANDLER_SUBSTACK || origin == nullptr || origin->module == nullptr) {
        return true;
    }
    Text path;
    // Records and opened modules are both looked up by the resolved path, not by the name as the
    // line writes it.
    InspectedStack::resolve_module(origin->module, path);
    const ModuleRecord *record = stack.module(path.c_str());
    // A missing record is no verdict by itself; the checks below still decide.
    if (record != nullptr && !record->usable) {
        out.addf("module %s: %s", stack.loaded_for_real() ? "did not load" : "would not load",
                 record->reason);
        return false;
    }
    if (stack.loaded_for_real() && !stack.module_opened(path.c_str())) {
        out.add("module did not load");
        return false;
    }
    if (!info.has_function) {
        out.add("module lacks the entry function this type needs");
        return false;
    }
    out.add(stack.loaded_for_real() ? "module loaded" : "module file checked");
    return true;
}

void text_handler(const InspectedStack &stack, const HandlerInfo &info, Output &out)
{
    const handler *h = info.h;
    Text origin;
    describe_origin(info.origin, origin);
    Text control;
    describe_control(h, info.origin, control);
    Text state;
    bool runs = describe_module_state(stack, info, state);
    const char *indent = "    ";
    out.text.addf("%s", indent);
    // Two spaces for each level after the base four: at level 1 the line starts after 6 spaces,
    // and its details, padded one step more below, after 8.
    for (int i = 0; i < h->stack_level; ++i) {
        out.text.add("  ");
    }
    const Origin *o = info.origin;
    const char *control_text = o != nullptr && o->control != nullptr ? o->control : "?";
    bool bracketed = o != nullptr && o->control != nullptr && !is_control_word(o->control);
    // The colour codes stay outside visible(), which would turn their escape byte into the four
    // characters \x1b.
    out.text.addf("%s%s%s  %s %s%s%s %s", out.dim(), visible(origin).c_str(), out.plain(),
                  visible(o != nullptr && o->type != nullptr ? o->type : "?").c_str(),
                  bracketed ? "[" : "", visible(control_text).c_str(), bracketed ? "]" : "",
                  visible(o != nullptr && o->module != nullptr ? o->module : "").c_str());
    for (int i = 0; i < h->argc; ++i) {
        out.text.addf(" %s", visible(h->argv[i]).c_str());
    }
    out.text.add('\n');
    Text pad;
    pad.add(indent);
    for (int i = 0; i <= h->stack_level; ++i) {
        pad.add("  ");
    }
    out.text.addf("%s%s\n", pad.c_str(), visible(control).c_str());
    if (info.kind != HANDLER_SUBSTACK && o != nullptr && o->module != nullptr &&
        info.kind != HANDLER_MUST_FAIL) {
        Text path;
        InspectedStack::resolve_module(o->module, path);
        out.text.addf("%smodule %s: %s%s%s\n", pad.c_str(), visible(path).c_str(),
                      runs ? "" : out.red(), visible(state).c_str(), runs ? "" : out.plain());
    } else if (state.size() != 0) {
        // Only a HANDLER_MUST_FAIL line has a state to show here; the other lines that miss the
        // branch above leave it empty.
        out.text.addf("%s%s%s%s\n", pad.c_str(), out.red(), visible(state).c_str(), out.plain());
    }
}

void json_handler(const InspectedStack &stack, const HandlerInfo &info, Output &out)
{
    const handler *h = info.h;
    JsonWriter &w = out.writer;
    const Origin *o = info.origin;
    w.begin_object();
    w.key("origin").begin_array();
    List<const Origin *> nesting;
    // The links lead from the line outwards, so the origins are collected first and then written
    // in reverse, the outermost file first and the line itself last.
    for (const Origin *at = o; at != nullptr; at = at->outer) {
        nesting.add(at);
    }
    // The test lowers i before the body runs: two origins give 1 and then 0, and an empty list
    // gives no pass, though size_t has no value below 0.
    for (size_t i = nesting.size(); i-- > 0;) {
        w.begin_object()
            .field("file", nesting[i]->path)
            .field("line", nesting[i]->line)
            .field("control", nesting[i]->control)
            .end_object();
    }
    w.end_array();
    w.field("level", h->stack_level);
    // Indexed by info.kind, so the order of the names must follow the values of the HANDLER_
    // constants.
    static constexpr const char *kKinds[] = {"module", "must_fail", "substack", "silent_module"};
    w.field("kind", info.kind >= 0 && info.kind < 4 ? kKinds[info.kind] : "unknown");
    w.field("type", o != nullptr ? o->type : nullptr);
    w.field("control", o != nullptr ? o->control : nullptr);
    Text meaning;
    describe_control(h, o, meaning);
    w.field("meaning", meaning.c_str());
    Text actions;
    describe_actions(h, actions);
    w.field("actions", actions.c_str());
    w.field("name", h->mod_name);
    if (info.kind != HANDLER_SUBSTACK && info.kind != HANDLER_MUST_FAIL && o != nullptr &&
        o->module != nullptr) {
        Text path;
        InspectedStack::resolve_module(o->module, path);
        w.field("module", path.c_str());
    } else {
        // Written as null rather than left out, so that each line object has the same fields.
        w.field("module", static_cast<const char *>(nullptr));
    }
    Text state;
    // This call also fills state, so the "state" field has to come after it.
    w.flag("runs", describe_module_state(stack, info, state));
    w.field("state", state.c_str());
    w.key("arguments").begin_array();
    for (int i = 0; i < h->argc; ++i) {
        w.string(h->argv[i]);
    }
    w.end_array();
    w.end_object();
}

}  // namespace

void explain_service(const InspectedStack &stack, Output &out)
{
    if (out.json) {
        out.writer.key("operations").begin_array();
    }
    for (const Operation &op : kOperations) {
        bool from_other = false;
        handler *chain = stack.chain(op.choice, &from_other);
        if (out.json) {
            // "chain" tells whose lines follow: null for none, "other" for a fallback, else the
            // service's own name.
            out.writer.begin_object()
                .field("operation", op.name)
                .field("entry", op.entry_symbol)
                .field("chain", chain == nullptr ? nullptr : from_other ? "other" : stack.service());
            out.writer.key("lines").begin_array();
        } else {
            out.text.addf("  %s%s%s (%s)", out.bold(), op.name, out.plain(), op.entry_symbol);
            if (chain == nullptr) {
                out.text.add(": no lines, every call is denied\n");
            } else if (from_other && std::strcmp(stack.service(), "other") != 0) {
                // Not said when the service is itself "other": the lines are then its own, and the
                // plain heading below is used.
                out.text.add(": no lines of its own, falls back to \"other\"\n");
            } else {
                out.text.add(":\n");
            }
        }
        for (handler *h = chain; h != nullptr; h = h->next) {
            const HandlerInfo *info = stack.info(h);
            if (info == nullptr) {
                continue;
            }
            if (out.json) {
                json_handler(stack, *info, out);
            } else {
                text_handler(stack, *info, out);
            }
        }
        if (out.json) {
            // Closes "lines" and then the operation's object, the reverse of the order they were
            // opened in.
            out.writer.end_array().end_object();
        }
    }
    if (out.json) {
        out.writer.end_array();
    }
}
