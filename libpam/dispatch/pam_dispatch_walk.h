// The walker of one handler chain, a step of _pam_dispatch.
#ifndef LIBPAM_PAM_DISPATCH_WALK_H
#define LIBPAM_PAM_DISPATCH_WALK_H

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "dispatch/pam_dispatch.h"

// Running values of one walk.
struct dispatch_walk {
    int resume_at;                     // position of the handler to start with
    int impression;                    // IMPRESSION_*
    int status;                        // the result the walk will return
    struct substack_state *substates;  // PAM_SUBSTACK_MAX_LEVEL entries, owned
};

// A handler of a chain with its 0-based index, so that a saved walk can be
// resumed at the same handler.
struct walk_cursor {
    struct handler *h;
    int position;
};

// The walker's moves, shared with tools that show where a walk goes.
// Moves to the last handler of the level `c` is on (deeper handlers
// included), so the walk goes on with the first handler of a lower level.
void _pam_walk_to_end_of_level(walk_cursor &c);
// Skips the next `count` handlers of the level `c` is on, with the deeper
// handlers among them and the lines of a substack the last one opens.
// Returns false, leaving `c` where it was, when the level ends first.
bool _pam_walk_jump(walk_cursor &c, int count);

extern "C" {

// The start of a walk of `chain` for `choice`: no handler has granted yet,
// the walk is undecided and would deny, its level states are allocated;
// `caller` is CALLER_MODULE from here on. PAM_SUCCESS, or PAM_BUF_ERR (with
// `caller` CALLER_APPLICATION again) when out of memory.
int _pam_start_walk(pam_handle_t *pamh, int choice, struct handler *chain,
                    struct dispatch_walk *walk);

// Walks `chain` for `choice` (replaying the partner results for set
// credentials and close session), calling each module with `flags`. The
// caller has set `caller` to CALLER_MODULE. Returns the folded status and
// frees walk->substates, or returns PAM_INCOMPLETE after saving the walk
// (substates included) in the handle's resume_state; either way `caller`
// is CALLER_APPLICATION again on return.
int _pam_dispatch_aux(pam_handle_t *pamh, int flags, int choice, struct handler *chain,
                      struct dispatch_walk *walk);

}  // extern "C"

#endif
