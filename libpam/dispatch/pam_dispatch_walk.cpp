// The walker: calls the handlers of one chain in order and folds their
// results into an impression and a status by each handler's actions.
#include <cstdlib>
#include <syslog.h>

#include "dispatch/pam_dispatch_walk.h"
#include "record/pam_operations.h"

namespace {

// Set credentials and close session choose their actions by the result the
// partner handler of authenticate and open session recorded.
bool replays_partner(int choice) { return operation_replays_partner(choice); }

using cursor = walk_cursor;

void advance(cursor &c)
{
    c.h = c.h->next;
    ++c.position;
}

}  // namespace

void _pam_walk_to_end_of_level(cursor &c)
{
    const int level = c.h->stack_level;
    while (c.h->next != nullptr && c.h->next->stack_level >= level) {
        advance(c);
    }
}

bool _pam_walk_jump(cursor &c, int count)
{
    const int level = c.h->stack_level;
    cursor at = c;
    while (count > 0) {
        const struct handler *next = at.h->next;
        if (next == nullptr || next->stack_level < level) {
            return false;
        }
        advance(at);
        if (next->stack_level == level) {
            --count;
        }
    }
    while (at.h->next != nullptr && at.h->next->stack_level > level) {
        advance(at);
    }
    c = at;
    return true;
}

namespace {

// Runs one handler that is not a substack opener and returns its result.
int run_handler(pam_handle_t *pamh, const struct handler *h, int flags)
{
    if (h->handler_kind != HANDLER_MODULE && h->handler_kind != HANDLER_SILENT_MODULE) {
        // A configuration line that could not be used fails.
        return PAM_PERM_DENIED;
    }
    if (h->func == nullptr) {
        return PAM_MODULE_UNKNOWN;
    }
    // Named on the handle for the length of the call, for log prefixes.
    pamh->module_name = h->mod_name;
    pamh->module_argc = h->argc;
    pamh->module_argv = const_cast<const char **>(h->argv);
    int r = h->func(pamh, flags, h->argc, const_cast<const char **>(h->argv));
    pamh->module_name = nullptr;
    pamh->module_argc = 0;
    pamh->module_argv = nullptr;
    return r;
}

bool is_result_code(int r) { return static_cast<unsigned int>(r) < PAM_RESULT_COUNT; }

// Recorded for a module whose result was no code: never -1 ("nothing
// recorded"), so the replaying partner denies too.
constexpr int kRecordedNonCode = PAM_RESULT_COUNT;

// The index into the action table: the handler's own result when it
// records, the partner's recorded result (if any) when it replays.
int action_index(struct handler *h, int r, bool replay)
{
    if (!replay) {
        h->cached_retval = is_result_code(r) ? r : kRecordedNonCode;
        return h->cached_retval;
    }
    const int recorded = *h->cached_retval_ref;
    return recorded == -1 ? r : recorded;
}

// A result that is no code has no action to look up: the walk turns
// negative, with a denial as its status unless it was negative already.
void deny_non_code(dispatch_walk &w)
{
    if (w.impression != IMPRESSION_NEGATIVE) {
        w.status = PAM_PERM_DENIED;
    }
    w.impression = IMPRESSION_NEGATIVE;
}

void turn_negative(dispatch_walk &w, int r)
{
    if (w.impression != IMPRESSION_NEGATIVE) {
        // An ignoring module must not hand PAM_IGNORE out as a verdict.
        w.status = r == PAM_IGNORE ? PAM_PERM_DENIED : r;
    }
    w.impression = IMPRESSION_NEGATIVE;
}

void bad_jump(const pam_handle_t *pamh, dispatch_walk &w)
{
    pam_syslog(pamh, LOG_ERR, "bad jump in stack");
    w.status = PAM_PERM_DENIED;
    w.impression = IMPRESSION_NEGATIVE;
}

// Whether result r (looked up at index k) may set the walk's status.
bool may_decide(const dispatch_walk &w, int r, int k)
{
    const bool open = w.impression == IMPRESSION_UNDECIDED ||
                      (w.impression == IMPRESSION_POSITIVE && w.status == PAM_SUCCESS);
    return open && (r != PAM_IGNORE || k == PAM_IGNORE);
}

// Applies the action of the handler at `c` for result r, index k; moves `c`
// to the last handler the action skips over.
void apply_action(pam_handle_t *pamh, dispatch_walk &w, cursor &c, int r, int k, bool replay)
{
    struct handler *acting = c.h;
    const int action = acting->actions[k];
    switch (action) {
    case ACTION_IGNORE:
        return;
    case ACTION_OK:
    case ACTION_DONE:
        if (may_decide(w, r, k)) {
            w.status = r;
        } else if (w.impression != IMPRESSION_POSITIVE) {
            return;
        }
        if (r == PAM_SUCCESS) {
            acting->grantor = 1;
        }
        w.impression = IMPRESSION_POSITIVE;
        if (action == ACTION_DONE) {
            _pam_walk_to_end_of_level(c);
        }
        return;
    case ACTION_BAD:
    case ACTION_DIE:
        turn_negative(w, r);
        if (action == ACTION_DIE) {
            _pam_walk_to_end_of_level(c);
        }
        return;
    case ACTION_RESET:
        w.impression = w.substates[acting->stack_level].impression;
        w.status = w.substates[acting->stack_level].status;
        return;
    default:
        break;
    }
    if (action < 0) {
        bad_jump(pamh, w);
        return;
    }
    if (replay && may_decide(w, r, k)) {
        if (w.impression == IMPRESSION_UNDECIDED && r == PAM_SUCCESS) {
            acting->grantor = 1;
        }
        w.impression = IMPRESSION_POSITIVE;
        w.status = r;
    }
    if (!_pam_walk_jump(c, action)) {
        bad_jump(pamh, w);
        _pam_walk_to_end_of_level(c);
    }
}

// Keeps the interrupted walk on the handle until the same function is
// called again; the level states go with it.
void save_walk(pam_handle_t *pamh, int choice, const dispatch_walk &w, int position)
{
    pamh->resume_state.choice = choice;
    pamh->resume_state.depth = position;
    pamh->resume_state.impression = w.impression;
    pamh->resume_state.status = w.status;
    pamh->resume_state.substates = w.substates;
    pamh->caller = CALLER_APPLICATION;
}

}  // namespace

int _pam_dispatch_aux(pam_handle_t *pamh, int flags, int choice, struct handler *chain,
                      struct dispatch_walk *walk)
{
    const bool replay = replays_partner(choice);
    int previous_level = 0;
    for (cursor c{chain, 0}; c.h != nullptr; advance(c)) {
        const struct handler *start = c.h;
        if (c.position < walk->resume_at) {
            previous_level = start->stack_level;
            continue;
        }
        if (start->stack_level > previous_level) {
            walk->substates[start->stack_level] = {walk->impression, walk->status};
        }
        previous_level = start->stack_level;
        if (start->handler_kind == HANDLER_SUBSTACK) {
            // Its lines follow one level deeper; the opener has no result.
            continue;
        }
        const int r = run_handler(pamh, start, flags);
        if (r == PAM_INCOMPLETE) {
            save_walk(pamh, choice, *walk, c.position);
            return PAM_INCOMPLETE;
        }
        const int k = action_index(c.h, r, replay);
        // Either may be no code: a replaying handler looks its action up by
        // the partner's result but may hand its own on as the status, and
        // nothing outside the codes may ever reach the application.
        if (!is_result_code(k) || !is_result_code(r)) {
            deny_non_code(*walk);
            continue;
        }
        apply_action(pamh, *walk, c, r, k, replay);
    }

    std::free(walk->substates);
    walk->substates = nullptr;
    if (walk->impression != IMPRESSION_POSITIVE && walk->status == PAM_SUCCESS) {
        // Success that nothing vouched for is not success.
        walk->status = PAM_PERM_DENIED;
    }
    pamh->caller = CALLER_APPLICATION;
    pamh->resume_state.choice = 0;
    return walk->status;
}
