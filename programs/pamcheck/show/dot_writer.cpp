/*
 * Writes a Graphviz graph of PAM chains as text, straight into the caller's Text. The constructor
 * opens the graph, each call of service adds one column, and finish must come last because it
 * links the columns and closes the graph. Within a column, chain draws one operation: first the
 * handlers as nodes inside nested clusters, then the two ends, then the edges that ChainMoves
 * yields for each handler. Node ids are built from the service's serial, the operation and the
 * handler's position, so every part of the drawing can name a node again without storing its id.
 * Invisible edges do the layout, and for that previous_bottom_ and column_tops_ remember nodes
 * between chains and services.
 */
#include "show/dot_writer.h"

#include <cstring>

#include "config/pam_result_tokens.h"
#include "walk/chain_moves.h"
#include "show/describe.h"
#include "support/utf8.h"
#include "show/visible_text.h"

namespace {

// The head, one ellipsis and the tail add up to this limit, 11 + 1 + 12 = 24, so a shortened
// argument is as wide as the longest one shown whole.
constexpr size_t kShortArgument = 24;
constexpr size_t kArgumentHead = 11;
constexpr size_t kArgumentTail = 12;
constexpr size_t kArgumentsPerLabelLine = 32;  // characters, before a new label line

// A double-quoted DOT string; a newline becomes a line break of the label.
// Configuration text in it is shown as the text output shows it (controls
// written out), then quoted for DOT.
void quoted(const char *text, Text &out)
{
    // The text is cut at newlines before add_visible sees it, so that a line break stays a break
    // of the label and is not written out as a control character. Quotes and backslashes are
    // escaped afterwards, which also keeps any backslash that add_visible wrote literal in DOT.
    // Null gives an empty string, "".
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

// The byte offset of each character of `text` (a byte that is not UTF-8
// counts as one character), and the text's length at the end.
void character_starts(const char *text, List<size_t> &starts)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t room = std::strlen(text);
    size_t at = 0;
    while (at < room) {
        starts.add(at);
        uint32_t c = 0;
        size_t length = utf8_sequence(s + at, room - at, c);
        // An invalid byte has length 0 and must still move the position by one, or the loop would
        // not end.
        at += length == 0 ? 1 : length;
    }
    // The closing entry makes the list one longer than the number of characters: an "a" followed
    // by a two-byte character gives 0, 1, 3. Empty text gives the single entry 0.
    starts.add(at);
}

// What sets the nodes of one chain apart from those of all others: the service's number in the
// drawing and the operation's name.
struct ChainIds {
    int serial;
    const char *operation;
};

// Node ids: a handler by its position in the chain, or a named node of it
// ("start", "granted", "denied", "none").
void node_id(const ChainIds &ids, const char *part, Text &out)
{
    Text id;
    // For serial 0 and part "start" the id begins with "s0_" and ends with "_start". Ids must come
    // out the same on each call, since DOT ties edges to nodes by this text alone.
    id.addf("s%d_%s_%s", ids.serial, ids.operation, part);
    quoted(id.c_str(), out);
}

// The positions of a chain's handlers, counted once.
class Positions {
public:
    // Adds the handlers it visits to the caller's step count, once for the whole chain. Later
    // lookups go through the map, so finding an edge's target needs no second walk along the list.
    Positions(const handler *chain, size_t &steps)
    {
        size_t position = 0;
        for (const handler *h = chain; h != nullptr; h = h->next) {
            map_.insert(h, position++);
            ++steps;
        }
    }
    size_t of(const handler *h) const { return map_.find(h); }

private:
    PointerMap map_;
};

void handler_id(const ChainIds &ids, const Positions &positions, const handler *h, Text &out)
{
    Text part;
    part.addf("%zu", positions.of(h));
    node_id(ids, part.c_str(), out);
}

// The arguments, shortened, a few to a label line.
void argument_lines(const handler *h, Text &out)
{
    size_t on_line = 0;
    for (int i = 0; i < h->argc; ++i) {
        Text shown;
        shorten_argument(h->argv[i], shown);
        // The 1 is the space between two arguments. With 20 already on the line, an argument of
        // size 11 still fits (20 + 1 + 11 = 32), while one of size 12 starts a new line. The first
        // argument also starts a new line, below the module name.
        if (on_line != 0 && on_line + 1 + shown.size() > kArgumentsPerLabelLine) {
            out.add('\n');
            on_line = 0;
        } else if (on_line != 0) {
            out.add(' ');
            ++on_line;
        } else {
            out.add('\n');
        }
        out.add(shown.c_str());
        on_line += shown.size();
    }
}

// The directory of the service's own file: places in it are drawn by the
// file's name alone ("login:3"), which keeps the columns narrow.
void home_directory(const InspectedStack &stack, const handler *chain, Text &out)
{
    const HandlerInfo *info = stack.info(chain);
    const Origin *o = info != nullptr ? info->origin : nullptr;
    // The first handler may come from an included file, so the outer links are followed up to the
    // line in the service's own file.
    while (o != nullptr && o->outer != nullptr) {
        o = o->outer;
    }
    const char *slash = o != nullptr && o->path != nullptr ? std::strrchr(o->path, '/') : nullptr;
    if (slash != nullptr) {
        // The slash is kept: "/etc/pam.d/login" gives "/etc/pam.d/". Without an origin, a path or
        // a slash the output stays empty, and drawn_place then shows full places.
        out.add(o->path, static_cast<size_t>(slash + 1 - o->path));
    }
}

void drawn_place(const Origin *o, const Text &home, Text &out)
{
    if (o != nullptr && o->path != nullptr && home.size() != 0 &&
        std::strncmp(o->path, home.c_str(), home.size()) == 0) {
        out.addf("%s:%d", o->path + home.size(), o->line);
    } else {
        describe_place(o, out);
    }
}

// What a line says, as written: place, type, control, module, arguments.
void line_label(const handler *h, const HandlerInfo *info, const Text &home, Text &out)
{
    const Origin *o = info != nullptr ? info->origin : nullptr;
    drawn_place(o, home, out);
    if (h->handler_kind == HANDLER_SUBSTACK) {
        out.addf("\nsubstack %s", o != nullptr && o->module != nullptr ? o->module : "");
        return;
    }
    const char *control = o != nullptr && o->control != nullptr ? o->control : "?";
    // Only an action list gets its brackets back; a missing control is drawn as a plain "?".
    bool bracketed = o != nullptr && o->control != nullptr && !is_control_word(control);
    out.addf("\n%s %s%s%s", o != nullptr && o->type != nullptr ? o->type : "?",
             bracketed ? "[" : "", control, bracketed ? "]" : "");
    out.addf("\n%s", o != nullptr && o->module != nullptr ? o->module : handler_name(h));
    argument_lines(h, out);
    if (h->handler_kind == HANDLER_MUST_FAIL) {
        out.add("\n(cannot be used: always fails)");
    }
}

void write_node(const ChainIds &ids, const InspectedStack &stack, const Positions &positions,
                const handler *h, const LineMarks &marks, const Text &home, int indent, Text &out)
{
    out.addf("%*s", indent, "");
    handler_id(ids, positions, h, out);
    const HandlerInfo *info = stack.info(h);
    Text label;
    line_label(h, info, home, label);
    Text place;
    // The marks are looked up by the full place from describe_place, not by the shortened one in
    // the label, which would not match for files in the home directory.
    describe_place(info != nullptr ? info->origin : nullptr, place);
    const char *problem = info != nullptr ? marks.code_at(place.c_str()) : nullptr;
    if (problem != nullptr) {
        label.addf("\nproblem: %s", problem);
    }
    out.add(" [label=");
    quoted(label.c_str(), out);
    if (h->handler_kind == HANDLER_SUBSTACK) {
        out.add(", shape=folder");
    } else if (h->handler_kind == HANDLER_MUST_FAIL) {
        out.add(", style=filled, fillcolor=mistyrose");
    }
    // The outline and font colours are separate attributes from the fill and shape chosen above,
    // so a line that must fail and also has a problem shows both.
    if (problem != nullptr) {
        out.add(", color=red, penwidth=2, fontcolor=red3");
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
    // The outer links lead from the inside out, so the list is collected in that order and
    // reversed in place below.
    for (const Origin *at = innermost; at != nullptr; at = at->outer) {
        out.add(at);
    }
    // Here j is one past the element to swap, which lets an empty list end the loop at once
    // without an unsigned index dropping below zero. With three entries only the first and the
    // last change places.
    for (size_t i = 0, j = out.size(); i + 1 < j; ++i, --j) {
        const Origin *swap = out[i];
        out[i] = out[j - 1];
        out[j - 1] = swap;
    }
}

// The indent is raised here and lowered in close_cluster, so the two must be called in pairs. The
// number keeps the ids of clusters in one chain apart.
void open_cluster(const ChainIds &ids, const Origin *line, const Text &home, int number,
                  int &indent, Text &out)
{
    Text id;
    id.addf("cluster_s%d_%s_%d", ids.serial, ids.operation, number);
    out.addf("%*ssubgraph ", indent, "");
    quoted(id.c_str(), out);
    Text label;
    label.addf("%s %s\n", line->control != nullptr ? line->control : "",
               line->module != nullptr ? line->module : "");
    drawn_place(line, home, label);
    out.add(" {\n");
    indent += 2;
    out.addf("%*slabel=", indent, "");
    quoted(label.c_str(), out);
    out.addf(";\n%*sstyle=rounded;\n%*smargin=5;\n", indent, "", indent, "");
}

void close_cluster(int &indent, Text &out)
{
    indent -= 2;
    out.addf("%*s}\n", indent, "");
}

// What stays the same while one chain is drawn. It holds references only, so the objects must
// outlive it; steps is the drawing's own counter.
struct DrawContext {
    const ChainIds &ids;
    const InspectedStack &stack;
    const Positions &positions;
    const LineMarks &marks;
    const Text &home;
    size_t &steps;
};

// The chain's lines, each inside the clusters of the lines that led to it.
void write_nodes(const DrawContext &c, const handler *chain, int indent, Text &out)
{
    List<const Origin *> open;
    List<const Origin *> wanted;
    int clusters = 0;
    for (const handler *h = chain; h != nullptr; h = h->next) {
        ++c.steps;
        enclosing_lines(h, c.stack.info(h), wanted);
        size_t shared = 0;
        // Clusters are matched by the identity of the Origin, not by its text. With A and B open
        // and A and C wanted, one is shared: B is closed, C is opened inside A, and A stays open
        // around both.
        while (shared < open.size() && shared < wanted.size() && open[shared] == wanted[shared]) {
            ++shared;
        }
        for (; open.size() > shared; open.truncate(open.size() - 1)) {
            close_cluster(indent, out);
        }
        // The list grows only in the loop's last step, so inside the body its size is still the
        // index of the next line to open. The cluster number rises with each opening and is not
        // used twice within a chain.
        for (; open.size() < wanted.size(); open.add(wanted[open.size()])) {
            open_cluster(c.ids, wanted[open.size()], c.home, clusters++, indent, out);
        }
        write_node(c.ids, c.stack, c.positions, h, c.marks, c.home, indent, out);
    }
    // The clusters still open after the last handler are closed here, which keeps the braces
    // balanced.
    for (; !open.empty(); open.truncate(open.size() - 1)) {
        close_cluster(indent, out);
    }
}

// What an edge shows: the walk's move, with the three actions that go on
// to the following line told apart (a result that counts, one that is
// ignored, a failure that is recorded).
enum class Drawn { ok, ignore, bad, reset, jump, bad_jump, done, die, enter };
// Where a move that leaves the chain ends.
enum class End { none, granted, denied };

// One arrow of the drawing. Bit n of codes stands for result code n, so the codes must stay below
// 32. The end matters only when target is null, that is, when the move leaves the chain.
struct Edge {
    Drawn drawn;
    int count;
    const handler *target;
    End end;
    uint32_t codes;
};

Drawn drawn_kind(const handler *h, const Move &move, int code)
{
    switch (move.kind) {
    case MoveKind::next:
        // The walk makes the same move for these actions, so only the handler's own action for
        // this code can tell them apart.
        return h->actions[code] == ACTION_IGNORE ? Drawn::ignore
               : h->actions[code] == ACTION_BAD  ? Drawn::bad
                                                 : Drawn::ok;
    case MoveKind::reset:
        return Drawn::reset;
    case MoveKind::jump:
        return Drawn::jump;
    case MoveKind::bad_jump:
        return Drawn::bad_jump;
    case MoveKind::done:
        return Drawn::done;
    case MoveKind::die:
        return Drawn::die;
    case MoveKind::enter:
        break;
    }
    return Drawn::enter;
}

// A walk that ends after this move denies when the move records a failure
// or a result other than success as the verdict; else it grants if a
// success was counted and no failure recorded before.
End end_of(Drawn drawn, int code)
{
    switch (drawn) {
    case Drawn::bad:
    case Drawn::die:
    case Drawn::bad_jump:
        return End::denied;
    case Drawn::ok:
    case Drawn::done:
        return code == PAM_SUCCESS ? End::granted : End::denied;
    default:
        // An ignored result, a reset or a jump off the end adds no failure, so the arrow goes to
        // the granted end. That end's label carries the condition that a success was counted,
        // which this one move cannot know.
        return End::granted;
    }
}

void add_code(List<Edge> &edges, const Edge &edge, int code)
{
    for (Edge &e : edges) {
        // All fields but codes must agree. A final done therefore gives two arrows, one to granted
        // for success and one to denied for the other results, instead of one arrow with a wrong
        // end.
        if (e.drawn == edge.drawn && e.count == edge.count && e.target == edge.target &&
            e.end == edge.end) {
            e.codes |= 1U << code;
            return;
        }
    }
    // The edge comes in with codes 0; the stored copy gets its first bit here.
    edges.add(edge).codes = 1U << code;
}

// The edges out of `h`, in the order of their first result code.
void edges_from(const ChainMoves &chain_moves, const handler *h, List<Move> &moves,
                List<Edge> &edges)
{
    edges.clear();
    chain_moves.from(h, moves);
    for (const Move &move : moves) {
        // Entering a substack does not depend on a result, so the move becomes one edge with its
        // codes taken over whole.
        if (move.kind == MoveKind::enter) {
            edges.add({Drawn::enter, 0, move.target, End::none, move.codes});
            continue;
        }
        for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
            if ((move.codes & (1U << code)) != 0) {
                Drawn drawn = drawn_kind(h, move, code);
                End end = move.target == nullptr ? end_of(drawn, code) : End::none;
                add_code(edges, {drawn, move.count, move.target, end, 0}, code);
            }
        }
    }
}

void edge_word(const Edge &edge, Text &out)
{
    // Indexed by the value of Drawn, so the order must follow that enum. The two null entries are
    // jump and bad_jump, which are worded before the table is read.
    static constexpr const char *kWords[] = {"ok", "ignore", "bad", "reset", nullptr,
                                             nullptr, "done", "die", "enter"};
    if (edge.drawn == Drawn::jump) {
        out.addf("jump %d", edge.count);
    } else if (edge.drawn == Drawn::bad_jump) {
        if (edge.count > 0) {
            out.addf("jump %d beyond the level: denies", edge.count);
        } else {
            out.add("an action the walk does not know: denies");
        }
    } else {
        out.add(kWords[static_cast<int>(edge.drawn)]);
    }
}

// "default" for the edge most results take, else the results by name.
void edge_label(const List<Edge> &edges, const Edge &edge, Text &out)
{
    // A single edge needs no results in its label, as nothing has to be told apart.
    if (edges.size() > 1) {
        const Edge *widest = &edges[0];
        for (const Edge &e : edges) {
            // On a tie the earlier edge stays the widest, so just one edge is called default. If
            // success is done and all other results are ignored, the labels read "success: done"
            // and "default: ignore".
            if (__builtin_popcount(e.codes) > __builtin_popcount(widest->codes)) {
                widest = &e;
            }
        }
        // Compares addresses, so the edge passed in must be an element of the list and not a copy.
        if (&edge == widest) {
            out.add("default");
        } else {
            const char *separator = "";
            for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
                if ((edge.codes & (1U << code)) != 0) {
                    out.addf("%s%s", separator, _pam_token_table[code]);
                    separator = ", ";
                }
            }
        }
        out.add(": ");
    }
    edge_word(edge, out);
}

// The text is appended inside an attribute list that already holds the label, hence the leading
// comma; kinds without a style of their own add nothing.
const char *edge_style(Drawn drawn)
{
    switch (drawn) {
    case Drawn::ignore:
        return ", style=dashed, color=gray50, fontcolor=gray50";
    case Drawn::bad:
        return ", color=firebrick, fontcolor=firebrick";
    case Drawn::die:
    case Drawn::bad_jump:
        return ", style=bold, color=firebrick, fontcolor=firebrick";
    case Drawn::done:
        return ", style=bold, color=darkgreen, fontcolor=darkgreen";
    case Drawn::reset:
        return ", color=royalblue, fontcolor=royalblue";
    default:
        return "";
    }
}

void edge_target(const DrawContext &c, const Edge &edge, Text &out)
{
    if (edge.target != nullptr) {
        handler_id(c.ids, c.positions, edge.target, out);
    } else {
        node_id(c.ids, edge.end == End::denied ? "denied" : "granted", out);
    }
}

// The chain must not be empty, because its first handler is named right away; DotDrawing::chain
// deals with an empty chain before it gets here.
void write_edges(const DrawContext &c, const handler *chain, const char *indent, Text &out)
{
    out.add(indent);
    node_id(c.ids, "start", out);
    out.add(" -> ");
    handler_id(c.ids, c.positions, chain, out);
    out.add(";\n");
    List<Move> moves;
    List<Edge> edges;
    const ChainMoves chain_moves(chain);
    const handler *last = chain;
    for (const handler *h = chain; h != nullptr; h = h->next) {
        ++c.steps;
        last = h;
        edges_from(chain_moves, h, moves, edges);
        for (const Edge &edge : edges) {
            out.add(indent);
            handler_id(c.ids, c.positions, h, out);
            out.add(" -> ");
            edge_target(c, edge, out);
            Text label;
            edge_label(edges, edge, label);
            out.add(" [label=");
            quoted(label.c_str(), out);
            out.add(edge_style(edge.drawn));
            out.add("];\n");
        }
    }
    // The steps ChainMoves counted for itself are added once all moves have been asked for.
    c.steps += chain_moves.steps();
    // Both ends below the last line, whichever moves reach them.
    static constexpr const char *kEnds[] = {"granted", "denied"};
    // Graphviz ranks the head of an edge below its tail, so these unseen edges push both ends
    // under the last handler even when only an earlier line leads to one of them.
    for (const char *end : kEnds) {
        out.add(indent);
        handler_id(c.ids, c.positions, last, out);
        out.add(" -> ");
        node_id(c.ids, end, out);
        out.add(" [style=invis];\n");
    }
}

void write_ends(const ChainIds &ids, const char *indent, Text &out)
{
    out.add(indent);
    node_id(ids, "granted", out);
    out.add(" [label=\"granted\\nif a success counted\\nand nothing failed\", "
            "shape=box, style=\"rounded,filled\", fillcolor=honeydew, color=darkgreen, "
            "fontcolor=darkgreen];\n");
    out.add(indent);
    node_id(ids, "denied", out);
    out.add(" [label=\"denied\", shape=octagon, style=filled, fillcolor=\"#f4cccc\", "
            "color=firebrick, fontcolor=firebrick];\n");
}

}  // namespace

void shorten_argument(const char *argument, Text &out)
{
    List<size_t> starts;
    character_starts(argument, starts);
    size_t characters = starts.size() - 1;
    // With 30 characters the cut keeps characters 0 to 10 and 18 to 29. The argument is longer
    // than head and tail together whenever it is cut, so the two never overlap.
    if (characters <= kShortArgument) {
        out.add(argument);
        return;
    }
    out.add(argument, starts[kArgumentHead]);
    out.add("\xe2\x80\xa6");  // an ellipsis
    size_t tail = starts[characters - kArgumentTail];
    out.add(argument + tail, starts[characters] - tail);
}

DotDrawing::DotDrawing(Text &out) : out_(out)
{
    // newrank lets finish put nodes from different clusters on one rank, which Graphviz otherwise
    // does not do across clusters.
    out_.add("digraph pamcheck {\n"
             "  graph [fontname=\"sans-serif\", labeljust=l, rankdir=TB, newrank=true, "
             "nodesep=0.25, ranksep=0.3];\n"
             "  node [shape=box, fontname=\"monospace\", fontsize=9];\n"
             "  edge [fontname=\"sans-serif\", fontsize=8];\n");
}

void DotDrawing::write_ref(const NodeRef &node)
{
    node_id(ChainIds{node.serial, node.operation}, node.part, out_);
}

// The lines of a chain with its start and its ends.
void DotDrawing::chain_lines(const InspectedStack &stack, const Operation &op,
                             const handler *first, const LineMarks &marks)
{
    ChainIds ids{serial_, op.name};
    out_.add("      ");
    node_id(ids, "start", out_);
    out_.add(" [label=\"start\", shape=circle];\n");
    // Positions must be built before any handler is written, as ids are looked up in it.
    Positions positions(first, steps_);
    Text home;
    home_directory(stack, first, home);
    DrawContext context{ids, stack, positions, marks, home, steps_};
    write_nodes(context, first, 6, out_);
    write_ends(ids, "      ", out_);
    // The edges come after the include clusters are closed: DOT makes a node a member of any
    // subgraph that names it, so an edge written inside a cluster would pull its target in.
    write_edges(context, first, "      ", out_);
}

// The chains of a service one below the other, in operation order: the
// ends of the one drawn before lead to this one's top, unseen.
void DotDrawing::below_previous(const NodeRef &top)
{
    for (const NodeRef &end : previous_bottom_) {
        out_.add("    ");
        write_ref(end);
        out_.add(" -> ");
        write_ref(top);
        out_.add(" [style=invis];\n");
    }
    // No previous ends means this is the first chain of the column, so its top is what finish
    // lines up with the other columns.
    if (previous_bottom_.empty()) {
        column_tops_.add(top);
    }
    // The old ends are used up here, so the caller has to add the ends of its own chain after this
    // call, not before.
    previous_bottom_.clear();
}

void DotDrawing::chain(const InspectedStack &stack, const Operation &op, const LineMarks &marks)
{
    bool from_other = false;
    const handler *first = stack.chain(op.choice, &from_other);
    Text label;
    label.addf("%s (%s)", op.name, op.entry_symbol);
    // The note is left out when the service drawn is "other" itself, whose lines are its own.
    if (first != nullptr && from_other && std::strcmp(stack.service(), "other") != 0) {
        label.add(": the lines of \"other\"");
    }
    Text id;
    id.addf("cluster_s%d_%s", serial_, op.name);
    out_.add("    subgraph ");
    quoted(id.c_str(), out_);
    out_.add(" {\n      margin=5;\n      label=");
    quoted(label.c_str(), out_);
    out_.add(";\n");
    // An operation without lines still gets a node, which serves as both top and bottom, so the
    // column stays linked from one chain to the next.
    if (first == nullptr) {
        const NodeRef none{serial_, op.name, "none"};
        out_.add("      ");
        write_ref(none);
        out_.add(" [label=\"no lines: every call is denied\", shape=plaintext];\n    }\n");
        below_previous(none);
        previous_bottom_.add(none);
        return;
    }
    chain_lines(stack, op, first, marks);
    out_.add("    }\n");
    // Called after the chain's cluster is closed, since the edges name nodes of the chain before,
    // which would otherwise join this cluster too.
    below_previous({serial_, op.name, "start"});
    previous_bottom_.add({serial_, op.name, "granted"});
    previous_bottom_.add({serial_, op.name, "denied"});
}

void DotDrawing::service(const InspectedStack &stack, const Operation *only, const LineMarks &marks)
{
    Text id;
    id.addf("cluster_s%d", serial_);
    out_.add("  subgraph ");
    quoted(id.c_str(), out_);
    Text label;
    // A failed load only adds a note to the label; the chains are drawn all the same.
    label.addf("service %s%s", stack.service(),
               stack.load_result() == PAM_SUCCESS ? "" : " (configuration cannot be used)");
    out_.add(" {\n    margin=5;\n    label=");
    quoted(label.c_str(), out_);
    out_.add(";\n");
    // Without this, the first chain would hang below the last service's ends instead of starting a
    // new column.
    previous_bottom_.clear();
    for (const Operation &op : kOperations) {
        if (only == nullptr || only->choice == op.choice) {
            chain(stack, op, marks);
        }
    }
    out_.add("  }\n");
    // Raised only after all chains are written, because every id of this service contains the
    // number.
    ++serial_;
}

void DotDrawing::finish()
{
    // The columns side by side, in the order the services were named.
    if (column_tops_.size() > 1) {
        out_.add("  { rank=same;");
        for (const NodeRef &top : column_tops_) {
            out_.add(' ');
            write_ref(top);
            out_.add(';');
        }
        out_.add(" }\n  ");
        // Edges between nodes of one rank order them from left to right, so three services give "a
        // -> b -> c", unseen, in the order they were drawn.
        for (size_t i = 0; i < column_tops_.size(); ++i) {
            out_.add(i == 0 ? "" : " -> ");
            write_ref(column_tops_[i]);
        }
        out_.add(" [style=invis];\n");
    }
    out_.add("}\n");
}
