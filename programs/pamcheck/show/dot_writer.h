// The stack drawn: a Graphviz graph of each chain, lines as nodes, the
// moves of the walk for each result as edges, includes and substacks as
// clusters labelled with the line that opened them.
#ifndef PAMCHECK_DOT_WRITER_H
#define PAMCHECK_DOT_WRITER_H

#include "inspected_stack.h"

// Starts and ends the one graph that holds every service drawn.
void dot_begin(Text &out);
void dot_end(Text &out);
// Draws the chains of one service as a cluster of the graph; `only` picks
// one operation, null draws all six. `serial` tells services apart.
void dot_service(const InspectedStack &stack, const Operation *only, int serial, Text &out);

#endif
