/*
 * Tries out the ways a chain can go by running the same walk again and again with different module
 * results. In each walk Odometer::pick answers the module calls, and advance() then changes the
 * last answer that still has an alternative, so the tree of walks is covered depth first without
 * being stored. analyse_paths gathers from each walk's steps whether access was granted and which
 * handlers ran. Handlers that no walk reached are listed only once the tree is exhausted.
 */
#include "path_analysis.h"

namespace {

// One representative result per class of results the handler's actions
// cannot tell apart. PAM_INCOMPLETE pauses a walk and is left out.
size_t result_classes(const handler *h, int representatives[PAM_RESULT_COUNT])
{
    // Success and ignore keep classes of their own even when their action equals another result's.
    // With one action for every result, that leaves three classes: success, ignore and the rest.
    size_t count = 0;
    for (int k = 0; k < PAM_RESULT_COUNT; ++k) {
        if (k == PAM_INCOMPLETE) {
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < count && !known; ++i) {
            int r = representatives[i];
            known = h->actions[r] == h->actions[k] && (r == PAM_SUCCESS) == (k == PAM_SUCCESS) &&
                    (r == PAM_IGNORE) == (k == PAM_IGNORE);
        }
        if (!known) {
            representatives[count++] = k;
        }
    }
    return count;
}

// The choices made so far, one per module call: an odometer over the tree
// of walks.
struct Odometer {
    List<size_t> choice;
    List<size_t> classes;
    size_t call = 0;

    static int pick(void *context, const handler *h)
    {
        auto &self = *static_cast<Odometer *>(context);
        int representatives[PAM_RESULT_COUNT];
        size_t count = result_classes(h, representatives);
        size_t i = self.call++;
        // Calls beyond the recorded choices start at class 0; earlier ones replay theirs, so a
        // walk repeats its predecessor up to the changed call.
        if (i == self.choice.size()) {
            self.choice.add(0);
            self.classes.add(count);
        }
        return representatives[self.choice[i]];
    }

    // Moves to the next walk; false when every walk has been made.
    bool advance()
    {
        // With class counts 2 and 3, choices go 0,0 then 0,1 then 0,2; the last is then dropped
        // and the first becomes 1. Later calls are forgotten because another answer may lead to
        // other modules.
        while (!choice.empty()) {
            size_t last = choice.size() - 1;
            if (choice[last] + 1 < classes[last]) {
                ++choice[last];
                call = 0;
                return true;
            }
            choice.truncate(last);
            classes.truncate(last);
        }
        return false;
    }
};

bool contains(const List<const handler *> &list, const handler *h)
{
    for (const handler *x : list) {
        if (x == h) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A negative fixed_result means that any result is possible; otherwise only that result's action
// counts.
bool can_deny(const handler *h, int fixed_result)
{
    for (int k = 0; k < PAM_RESULT_COUNT; ++k) {
        if (k == PAM_INCOMPLETE || (fixed_result >= 0 && k != fixed_result)) {
            continue;
        }
        if (h->actions[k] == ACTION_BAD || h->actions[k] == ACTION_DIE) {
            return true;
        }
    }
    return false;
}

void analyse_paths(InspectedStack &stack, StandInWalk &walk, int choice, PathFacts &facts)
{
    List<const handler *> ran;
    Odometer odometer;
    WalkResult result;
    do {
        walk.run(choice, Odometer::pick, &odometer, result);
        ++facts.paths;
        bool denier_ran = false;
        bool jumped = false;
        for (const Step &step : result.steps) {
            if (!contains(ran, step.h)) {
                ran.add(step.h);
            }
            denier_ran = denier_ran || can_deny(step.h, walk.fixed_result(step.h));
            // A result outside the action table counts as bad, which also keeps the lookup within
            // its bounds. Positive actions are jumps.
            int action = step.index >= 0 && step.index < PAM_RESULT_COUNT
                             ? step.h->actions[step.index]
                             : ACTION_BAD;
            jumped = jumped || action > 0;
        }
        bool granted = result.status == PAM_SUCCESS;
        facts.any_grant = facts.any_grant || granted;
        if (granted && !denier_ran && jumped && !facts.grant_past_checks) {
            facts.grant_past_checks = true;
            for (const Step &step : result.steps) {
                facts.granting_path.add(step.h);
            }
        }
        if (facts.paths >= kMaxAnalysedPaths) {
            return;
        }
    } while (odometer.advance());
    facts.complete = true;
    for (handler *h = stack.chain(choice); h != nullptr; h = h->next) {
        if (h->handler_kind != HANDLER_SUBSTACK && !contains(ran, h)) {
            facts.never_run.add(h);
        }
    }
}
