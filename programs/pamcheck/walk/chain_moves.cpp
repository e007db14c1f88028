#include "walk/chain_moves.h"

#include "dispatch/pam_dispatch_walk.h"

namespace {

handler *mutable_handler(const handler *h) { return const_cast<handler *>(h); }

}  // namespace

// The walker's end of level, asked once per run of handlers of one level:
// every handler of that level up to the end it finds shares it, so each
// handler is stepped over once per level above it (at most the nesting
// depth), not once per handler before it.
ChainMoves::ChainMoves(const handler *chain)
{
    for (const handler *h = chain; h != nullptr; h = h->next) {
        index_.insert(h, after_.size());
        after_.add(nullptr);
    }
    List<bool> known;
    for (size_t i = 0; i < after_.size(); ++i) {
        known.add(false);
    }
    size_t position = 0;
    for (const handler *h = chain; h != nullptr; h = h->next, ++position) {
        if (known[position]) {
            continue;
        }
        walk_cursor end{mutable_handler(h), 0};
        _pam_walk_to_end_of_level(end);
        steps_ += static_cast<size_t>(end.position) + 1;
        const handler *after = end.h->next;
        size_t at = position;
        for (const handler *same = h; same != after; same = same->next, ++at) {
            ++steps_;
            if (same->stack_level == h->stack_level) {
                after_[at] = after;
                known[at] = true;
            }
        }
    }
}

const handler *ChainMoves::after_level(const handler *h) const
{
    return after_[index_.find(h)];
}

Move ChainMoves::move_for(const handler *h, int32_t action) const
{
    switch (action) {
    case ACTION_IGNORE:
    case ACTION_OK:
    case ACTION_BAD:
        return {MoveKind::next, 0, h->next, 0};
    case ACTION_RESET:
        return {MoveKind::reset, 0, h->next, 0};
    case ACTION_DONE:
        return {MoveKind::done, 0, after_level(h), 0};
    case ACTION_DIE:
        return {MoveKind::die, 0, after_level(h), 0};
    default:
        break;
    }
    if (action < 0) {
        // An action outside the table: the walk calls it a bad jump and goes on.
        return {MoveKind::bad_jump, 0, h->next, 0};
    }
    walk_cursor at{mutable_handler(h), 0};
    const bool landed = _pam_walk_jump(at, action);
    steps_ += static_cast<size_t>(at.position) + 1;
    if (!landed) {
        return {MoveKind::bad_jump, action, after_level(h), 0};
    }
    return {MoveKind::jump, action, at.h->next, 0};
}

void ChainMoves::from(const handler *h, List<Move> &moves) const
{
    moves.clear();
    if (h->handler_kind == HANDLER_SUBSTACK) {
        moves.add({MoveKind::enter, 0, h->next, ~0U});
        return;
    }
    // Results sharing an action share its move: each action is worked out once.
    int32_t actions_seen[PAM_RESULT_COUNT];
    size_t move_of_action[PAM_RESULT_COUNT];
    int distinct = 0;
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        const int32_t action = h->actions[code];
        int known = 0;
        while (known < distinct && actions_seen[known] != action) {
            ++known;
        }
        if (known == distinct) {
            Move move = move_for(h, action);
            size_t same = 0;
            while (same < moves.size() &&
                   !(moves[same].kind == move.kind && moves[same].count == move.count &&
                     moves[same].target == move.target)) {
                ++same;
            }
            if (same == moves.size()) {
                moves.add(move);
            }
            actions_seen[distinct] = action;
            move_of_action[distinct] = same;
            ++distinct;
        }
        moves[move_of_action[known]].codes |= 1U << code;
    }
}

void moves_from(const handler *h, List<Move> &moves)
{
    ChainMoves chain(h);
    chain.from(h, moves);
}

void move_word(const Move &move, Text &out)
{
    switch (move.kind) {
    case MoveKind::next:
        out.add("next");
        break;
    case MoveKind::reset:
        out.add("reset");
        break;
    case MoveKind::jump:
        out.addf("jump %d", move.count);
        break;
    case MoveKind::bad_jump:
        out.addf("jump %d beyond the level: denies", move.count);
        break;
    case MoveKind::done:
        out.add("done");
        break;
    case MoveKind::die:
        out.add("die");
        break;
    case MoveKind::enter:
        out.add("enter");
        break;
    }
}
