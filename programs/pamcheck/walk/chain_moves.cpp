#include "chain_moves.h"

namespace {

// The handler the walk goes on with once the level of `h` ends: the first
// one after it at a lower level (a done or die inside a substack ends only
// the substack).
const handler *after_level(const handler *h)
{
    const handler *at = h->next;
    while (at != nullptr && at->stack_level >= h->stack_level) {
        at = at->next;
    }
    return at;
}

// The walk's jump: over `count` handlers of the level of `h` (with the
// deeper ones among them and the lines of a substack the last one opens).
// False when the level ends first.
bool jump_target(const handler *h, int count, const handler **target)
{
    const handler *at = h;
    while (count > 0) {
        const handler *next = at->next;
        if (next == nullptr || next->stack_level < h->stack_level) {
            return false;
        }
        at = next;
        if (next->stack_level == h->stack_level) {
            --count;
        }
    }
    while (at->next != nullptr && at->next->stack_level > h->stack_level) {
        at = at->next;
    }
    *target = at->next;
    return true;
}

Move move_for(const handler *h, int32_t action)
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
    const handler *target = nullptr;
    if (!jump_target(h, action, &target)) {
        return {MoveKind::bad_jump, action, after_level(h), 0};
    }
    return {MoveKind::jump, action, target, 0};
}

}  // namespace

void moves_from(const handler *h, List<Move> &moves)
{
    moves.clear();
    if (h->handler_kind == HANDLER_SUBSTACK) {
        moves.add({MoveKind::enter, 0, h->next, ~0U});
        return;
    }
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        Move move = move_for(h, h->actions[code]);
        Move *same = nullptr;
        for (Move &m : moves) {
            if (m.kind == move.kind && m.count == move.count && m.target == move.target) {
                same = &m;
            }
        }
        if (same == nullptr) {
            same = &moves.add(move);
        }
        same->codes |= 1U << code;
    }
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
