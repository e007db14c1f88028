// Where the walk goes after a handler, for each result: the edges of a
// drawn chain, worked out by the dispatch walk's own moves.
#ifndef PAMCHECK_CHAIN_MOVES_H
#define PAMCHECK_CHAIN_MOVES_H

#include <cstdint>

#include "support/hash_map.h"
#include "read/inspected_stack.h"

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

// The moves of one chain, taken from the library's walker. Built in one
// pass over the chain, so that the moves of all its handlers together take
// time linear in its length (jumps aside, which go as far as they say).
class ChainMoves {
public:
    explicit ChainMoves(const handler *chain);
    ChainMoves(const ChainMoves &) = delete;
    ChainMoves &operator=(const ChainMoves &) = delete;

    // The moves out of `h` (a handler of the chain), one per distinct
    // (kind, count, target), in the order of their first result code; the
    // substack opener has one (enter).
    void from(const handler *h, List<Move> &moves) const;
    // Handler records the walker's moves stepped over so far: a count of
    // work, for tests that hold it linear.
    size_t steps() const { return steps_; }

private:
    const handler *after_level(const handler *h) const;
    Move move_for(const handler *h, int32_t action) const;
    PointerMap index_;               // handler -> its position in the chain
    List<const handler *> after_;    // per position: where the walk goes once its level ends
    mutable size_t steps_ = 0;
};

// The same for a handler alone (builds the chain's moves from `h` on).
void moves_from(const handler *h, List<Move> &moves);
// The name of a move as the drawing labels it: "next", "jump 2", "done"...
void move_word(const Move &move, Text &out);

#endif
