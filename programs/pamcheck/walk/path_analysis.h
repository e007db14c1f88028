// Every way a chain can be walked, found by running the library's walker
// over each class of module results: results that the line's actions treat
// alike count as one.
#ifndef PAMCHECK_PATH_ANALYSIS_H
#define PAMCHECK_PATH_ANALYSIS_H

#include "walk/stand_in_walk.h"

struct PathFacts {
    bool complete = false;  // every path was walked (false past the bound)
    size_t paths = 0;
    size_t steps = 0;           // steps of all the walks together
    size_t steps_examined = 0;  // step records the analysis looked at: two per step at most
    bool any_grant = false;
    // A granting path on which no line that can deny ran, past a jump.
    bool grant_past_checks = false;
    List<const handler *> granting_path;  // the lines run on the first such path
    List<const handler *> never_run;      // lines no path reaches
    // Lines whose success jumps to the end of the chain with nothing having
    // vouched for success, on every path that gets there: a jump records
    // none, so the walk denies although the line succeeded. In chain order.
    List<const handler *> success_grants_nothing;
};

// Walks of one chain tried before the analysis gives up.
constexpr size_t kMaxAnalysedPaths = 200000;

// For a chain that records its own results (not set credentials or close
// session, which replay their partner's).
void analyse_paths(InspectedStack &stack, StandInWalk &walk, int choice, PathFacts &facts);

// True when some result of `h` makes the walk negative.
bool can_deny(const handler *h, int fixed_result);

#endif
