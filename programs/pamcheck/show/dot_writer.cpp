#include "dot_writer.h"

#include <cstring>

#include "chain_moves.h"
#include "describe.h"
#include "visible_text.h"

namespace {

// A double-quoted DOT string; a newline becomes a line break of the label.
// Configuration text in it is shown as the text output shows it (controls
// written out), then quoted for DOT.
void quoted(const char *text, Text &out)
{
    out.add('"');
    const char *line = text != nullptr ? text : "";
    for (;;) {
        const char *end = std::strchr(line, '\n');
        Text part;
        part.add(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
        Text shown;
        add_visible(shown, part.c_str());
        for (const char *c = shown.c_str(); *c != '\0'; ++c) {
            if (*c == '"' || *c == '\\') {
                out.add('\\');
            }
            out.add(*c);
        }
        if (end == nullptr) {
            break;
        }
        out.add("\\n");
        line = end + 1;
    }
    out.add('"');
}

struct ChainIds {
    int serial;
    const char *operation;
};

// Node ids: a handler by its position in the chain, or the chain's ends.
void node_id(const ChainIds &ids, const char *part, Text &out)
{
    Text id;
    id.addf("s%d_%s_%s", ids.serial, ids.operation, part);
    quoted(id.c_str(), out);
}

void handler_id(const ChainIds &ids, const handler *chain, const handler *h, Text &out)
{
    if (h == nullptr) {
        node_id(ids, "stop", out);
        return;
    }
    int position = 0;
    for (const handler *at = chain; at != nullptr && at != h; at = at->next) {
        ++position;
    }
    Text part;
    part.addf("%d", position);
    node_id(ids, part.c_str(), out);
}

// What a line says, as written: place, type, control, module.
void line_label(const handler *h, const HandlerInfo *info, Text &out)
{
    const Origin *o = info != nullptr ? info->origin : nullptr;
    describe_place(o, out);
    if (h->handler_kind == HANDLER_SUBSTACK) {
        out.addf("\nsubstack %s", o != nullptr && o->module != nullptr ? o->module : "");
        return;
    }
    const char *control = o != nullptr && o->control != nullptr ? o->control : "?";
    bool bracketed = o != nullptr && o->control != nullptr && !is_control_word(control);
    out.addf("\n%s %s%s%s", o != nullptr && o->type != nullptr ? o->type : "?",
             bracketed ? "[" : "", control, bracketed ? "]" : "");
    out.addf("\n%s", o != nullptr && o->module != nullptr ? o->module : handler_name(h));
    if (h->handler_kind == HANDLER_MUST_FAIL) {
        out.add("\n(cannot be used: always fails)");
    }
}

void write_node(const ChainIds &ids, const InspectedStack &stack, const handler *chain,
                const handler *h, int indent, Text &out)
{
    out.addf("%*s", indent, "");
    handler_id(ids, chain, h, out);
    Text label;
    line_label(h, stack.info(h), label);
    out.add(" [label=");
    quoted(label.c_str(), out);
    if (h->handler_kind == HANDLER_SUBSTACK) {
        out.add(", shape=folder");
    } else if (h->handler_kind == HANDLER_MUST_FAIL) {
        out.add(", style=filled, fillcolor=mistyrose");
    }
    out.add("];\n");
}

// The include and substack lines that enclose a handler, outermost first;
// a substack opener also opens its own cluster.
void enclosing_lines(const handler *h, const HandlerInfo *info, List<const Origin *> &out)
{
    out.clear();
    const Origin *origin = info != nullptr ? info->origin : nullptr;
    const Origin *innermost = origin;
    if (origin != nullptr && h->handler_kind != HANDLER_SUBSTACK) {
        innermost = origin->outer;
    }
    for (const Origin *at = innermost; at != nullptr; at = at->outer) {
        out.add(at);
    }
    for (size_t i = 0, j = out.size(); i + 1 < j; ++i, --j) {
        const Origin *swap = out[i];
        out[i] = out[j - 1];
        out[j - 1] = swap;
    }
}

void open_cluster(const ChainIds &ids, const Origin *line, int number, int &indent, Text &out)
{
    Text id;
    id.addf("cluster_s%d_%s_%d", ids.serial, ids.operation, number);
    out.addf("%*ssubgraph ", indent, "");
    quoted(id.c_str(), out);
    Text label;
    label.addf("%s %s\n", line->control != nullptr ? line->control : "",
               line->module != nullptr ? line->module : "");
    describe_place(line, label);
    out.add(" {\n");
    indent += 2;
    out.addf("%*slabel=", indent, "");
    quoted(label.c_str(), out);
    out.addf(";\n%*sstyle=rounded;\n", indent, "");
}

void close_cluster(int &indent, Text &out)
{
    indent -= 2;
    out.addf("%*s}\n", indent, "");
}

// The chain's lines, each inside the clusters of the lines that led to it.
void write_nodes(const ChainIds &ids, const InspectedStack &stack, const handler *chain,
                 int indent, Text &out)
{
    List<const Origin *> open;
    List<const Origin *> wanted;
    int clusters = 0;
    for (const handler *h = chain; h != nullptr; h = h->next) {
        enclosing_lines(h, stack.info(h), wanted);
        size_t shared = 0;
        while (shared < open.size() && shared < wanted.size() && open[shared] == wanted[shared]) {
            ++shared;
        }
        for (; open.size() > shared; open.truncate(open.size() - 1)) {
            close_cluster(indent, out);
        }
        for (; open.size() < wanted.size(); open.add(wanted[open.size()])) {
            open_cluster(ids, wanted[open.size()], clusters++, indent, out);
        }
        write_node(ids, stack, chain, h, indent, out);
    }
    for (; !open.empty(); open.truncate(open.size() - 1)) {
        close_cluster(indent, out);
    }
}

// "default" for the move most results take, else the results by name.
void move_label(const List<Move> &moves, const Move &move, Text &out)
{
    if (moves.size() > 1) {
        const Move *widest = &moves[0];
        for (const Move &m : moves) {
            if (__builtin_popcount(m.codes) > __builtin_popcount(widest->codes)) {
                widest = &m;
            }
        }
        if (&move == widest) {
            out.add("default");
        } else {
            const char *separator = "";
            for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
                if ((move.codes & (1U << code)) != 0) {
                    out.addf("%s%s", separator, _pam_token_table[code]);
                    separator = ", ";
                }
            }
        }
        out.add(": ");
    }
    move_word(move, out);
}

void write_edges(const ChainIds &ids, const handler *chain, const char *indent, Text &out)
{
    out.add(indent);
    node_id(ids, "start", out);
    out.add(" -> ");
    handler_id(ids, chain, chain, out);
    out.add(";\n");
    List<Move> moves;
    const ChainMoves chain_moves(chain);
    for (const handler *h = chain; h != nullptr; h = h->next) {
        chain_moves.from(h, moves);
        for (const Move &move : moves) {
            out.add(indent);
            handler_id(ids, chain, h, out);
            out.add(" -> ");
            handler_id(ids, chain, move.target, out);
            Text label;
            move_label(moves, move, label);
            out.add(" [label=");
            quoted(label.c_str(), out);
            bool ends = move.kind == MoveKind::die || move.kind == MoveKind::bad_jump;
            out.add(ends ? ", color=firebrick, fontcolor=firebrick" : "");
            out.add(move.kind == MoveKind::done ? ", color=darkgreen, fontcolor=darkgreen" : "");
            out.add("];\n");
        }
    }
}

void write_chain(const InspectedStack &stack, const Operation &op, int serial, Text &out)
{
    bool from_other = false;
    const handler *chain = stack.chain(op.choice, &from_other);
    ChainIds ids{serial, op.name};
    Text label;
    label.addf("%s (%s)", op.name, op.entry_symbol);
    if (chain != nullptr && from_other && std::strcmp(stack.service(), "other") != 0) {
        label.add(": the lines of \"other\"");
    }
    Text id;
    id.addf("cluster_s%d_%s", serial, op.name);
    out.add("    subgraph ");
    quoted(id.c_str(), out);
    out.add(" {\n      label=");
    quoted(label.c_str(), out);
    out.add(";\n");
    if (chain == nullptr) {
        out.add("      ");
        node_id(ids, "none", out);
        out.add(" [label=\"no lines: every call is denied\", shape=plaintext];\n    }\n");
        return;
    }
    out.add("      ");
    node_id(ids, "start", out);
    out.add(" [label=\"start\", shape=circle];\n");
    write_nodes(ids, stack, chain, 6, out);
    out.add("      ");
    node_id(ids, "stop", out);
    out.add(" [label=\"stop\", shape=doublecircle];\n");
    write_edges(ids, chain, "      ", out);
    out.add("    }\n");
}

}  // namespace

void dot_begin(Text &out)
{
    out.add("digraph pamcheck {\n"
            "  graph [fontname=\"sans-serif\", labeljust=l];\n"
            "  node [shape=box, fontname=\"monospace\", fontsize=10];\n"
            "  edge [fontname=\"sans-serif\", fontsize=9];\n");
}

void dot_end(Text &out) { out.add("}\n"); }

void dot_service(const InspectedStack &stack, const Operation *only, int serial, Text &out)
{
    Text id;
    id.addf("cluster_s%d", serial);
    out.add("  subgraph ");
    quoted(id.c_str(), out);
    Text label;
    label.addf("service %s%s", stack.service(),
               stack.load_result() == PAM_SUCCESS ? "" : " (configuration cannot be used)");
    out.add(" {\n    label=");
    quoted(label.c_str(), out);
    out.add(";\n");
    for (const Operation &op : kOperations) {
        if (only == nullptr || only->choice == op.choice) {
            write_chain(stack, op, serial, out);
        }
    }
    out.add("  }\n");
}
