// The walker of one handler chain, a step of _pam_dispatch.
#ifndef LIBPAM_PAM_DISPATCH_WALK_H
#define LIBPAM_PAM_DISPATCH_WALK_H

#include <security/pam_modules.h>

#include "pam_handle.h"
#include "pam_dispatch.h"

// Running values of one walk.
struct dispatch_walk {
    int resume_at;                     // position of the handler to start with
    int impression;                    // IMPRESSION_*
    int status;                        // the result the walk will return
    struct substack_state *substates;  // PAM_SUBSTACK_MAX_LEVEL entries, owned
};

extern "C" {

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
