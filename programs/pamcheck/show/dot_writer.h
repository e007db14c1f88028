// The stack drawn: a Graphviz graph of each chain, lines as nodes, the
// moves of the walk for each result as edges, includes and substacks as
// clusters labelled with the line that opened them. Each service is a
// column, its chains one below the other in operation order, each read top
// to bottom in walk order, ending in a granted and a denied end.
#ifndef PAMCHECK_DOT_WRITER_H
#define PAMCHECK_DOT_WRITER_H

#include "read/inspected_stack.h"
#include "show/line_marks.h"

class DotDrawing {
public:
    // Begins the graph in `out`.
    explicit DotDrawing(Text &out);
    DotDrawing(const DotDrawing &) = delete;
    DotDrawing &operator=(const DotDrawing &) = delete;

    // Draws the chains of one service as the next column; `only` picks one
    // operation, null draws all six. A line whose place is in `marks` is
    // outlined in red with its problem's code.
    void service(const InspectedStack &stack, const Operation *only, const LineMarks &marks);
    // Ends the graph: the columns in the order the services were drawn.
    void finish();

    // Handlers visited while drawing: a constant number per line drawn.
    size_t steps() const { return steps_; }

private:
    // A node of a chain: its service, its operation and its part ("start",
    // "granted", "denied", "none"), all static text.
    struct NodeRef {
        int serial;
        const char *operation;
        const char *part;
    };
    void chain(const InspectedStack &stack, const Operation &op, const LineMarks &marks);
    void chain_lines(const InspectedStack &stack, const Operation &op, const handler *first,
                     const LineMarks &marks);
    void below_previous(const NodeRef &top);
    void write_ref(const NodeRef &node);

    Text &out_;
    int serial_ = 0;                 // the service being drawn
    List<NodeRef> column_tops_;      // the first node of each service
    List<NodeRef> previous_bottom_;  // the ends of the chain drawn last in this column
    size_t steps_ = 0;
};

// An argument as a drawing shows it: past 24 characters, its first 11 and
// last 12 around an ellipsis, so that both a path's start and its file name
// stay (characters, not bytes: a cut never splits one).
void shorten_argument(const char *argument, Text &out);

#endif
