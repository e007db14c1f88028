// Where the walk goes after a handler, for each result: the edges of a
// drawn chain, worked out exactly as the dispatch walk moves.
#ifndef PAMCHECK_CHAIN_MOVES_H
#define PAMCHECK_CHAIN_MOVES_H

#include <cstdint>

#include "inspected_stack.h"

static_assert(PAM_RESULT_COUNT <= 32, "a move keeps its result codes in 32 bits");

enum class MoveKind {
    next,      // on to the following line (ignore, ok, bad)
    reset,     // on to the following line, the block's state restored
    jump,      // over `count` lines of the same level
    bad_jump,  // a jump the level is too short for: denies, ends the level
    done,      // ends the level, recording the result as a grant
    die,       // ends the level, recording a denial
    enter,     // a substack opener: into its first line
};

struct Move {
    MoveKind kind;
    int count;              // lines jumped over (jump, bad_jump)
    const handler *target;  // null: the walk stops at the end of the chain
    uint32_t codes;         // bit per result code that moves this way
};

// The moves out of `h`, one per distinct (kind, count, target), in the
// order of their first result code; the substack opener has one (enter).
void moves_from(const handler *h, List<Move> &moves);
// The name of a move as the drawing labels it: "next", "jump 2", "done"...
void move_word(const Move &move, Text &out);

#endif
