// Walks a chain through the library's own walker with a stand-in function
// in place of every module, so that a run shows what would happen without
// loading or calling anything.
#ifndef PAMCHECK_STAND_IN_WALK_H
#define PAMCHECK_STAND_IN_WALK_H

#include "support/hash_map.h"
#include "read/inspected_stack.h"

// One handler the walk ran, and the state the walk was in after it.
struct Step {
    const handler *h;
    int result;      // what the handler returned
    int index;       // the result its action was looked up by
    int impression;  // after its action
    int status;
};

struct WalkResult {
    int status = PAM_PERM_DENIED;
    int impression = IMPRESSION_UNDECIDED;
    bool empty_chain = false;
    List<Step> steps;
};

// Picks what a module handler returns; PAM_INCOMPLETE ends the walk there.
using ResultFn = int (*)(void *context, const handler *h);

// A walk as it stood just before a module handler was called, so that
// another walk can go on from there instead of walking the same lines again.
struct WalkSnapshot {
    handler *before;  // the handler before it in the chain; null for the first
    int impression;
    int status;
    substack_state substates[PAM_SUBSTACK_MAX_LEVEL];
};

class StandInWalk {
public:
    // Puts a stand-in in every handler of `stack`. A line that could not be
    // used keeps its fixed result (PAM_PERM_DENIED), and so does a module
    // whose entry function is missing (PAM_MODULE_UNKNOWN).
    explicit StandInWalk(InspectedStack &stack);
    StandInWalk(const StandInWalk &) = delete;
    StandInWalk &operator=(const StandInWalk &) = delete;

    // The result the handler always gives, or -1 when a script chooses it.
    int fixed_result(const handler *h) const;
    // Forgets the results recorded for set credentials and close session,
    // as a fresh handle would have them.
    void forget_recorded_results();
    // One dispatch of `choice`: PAM_ABORT when the configuration could not
    // be read (a start would have failed), else the walk's result.
    int run(int choice, ResultFn pick, void *context, WalkResult &out);
    // The same walk going on from `from`: out.steps holds the steps from there.
    int run_from(int choice, const WalkSnapshot &from, ResultFn pick, void *context,
                 WalkResult &out);
    // The walk's state now, from a ResultFn about to pick for `h` (whose
    // predecessor in the chain is `before`).
    void snapshot(handler *before, WalkSnapshot &out) const;
    // While a walk runs (from a ResultFn): the walker's running values, and
    // the handlers run so far, the last one being the one asking.
    const struct dispatch_walk &running_walk() const { return *walk_; }
    const List<Step> &steps_so_far() const { return out_->steps; }
    // Handler records looked at to find the one being called, over every
    // walk so far: at most the chain's length per walk.
    size_t handlers_examined() const { return handlers_examined_; }

private:
    static int stand_in(pam_handle_t *pamh, int flags, int argc, const char **argv);
    int walk_chain(int choice, handler *start, dispatch_walk &walk, ResultFn pick, void *context,
                   WalkResult &out);
    handler *handler_asking(const char *module_name);
    struct Prepared {
        handler *h;
        int fixed;
    };
    InspectedStack &stack_;
    List<Prepared> prepared_;
    PointerMap prepared_index_;  // handler -> its entry in prepared_
    handler *chain_ = nullptr;
    handler *next_asking_ = nullptr;  // where the search for the next caller starts
    size_t handlers_examined_ = 0;
    ResultFn pick_ = nullptr;
    void *context_ = nullptr;
    WalkResult *out_ = nullptr;
    struct dispatch_walk *walk_ = nullptr;
};

// Replays partner results (set credentials, close session).
inline bool replays_partner(int choice) { return operation_replays_partner(choice); }

#endif
