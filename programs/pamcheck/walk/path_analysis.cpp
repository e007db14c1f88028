#include "walk/path_analysis.h"

#include "dispatch/pam_dispatch_walk.h"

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

namespace {

// One representative result per class of results the handler's actions
// cannot tell apart. PAM_INCOMPLETE pauses a walk and is left out.
struct ResultClasses {
    int representatives[PAM_RESULT_COUNT];
    size_t count;
};

ResultClasses result_classes(const handler *h)
{
    ResultClasses classes{};
    for (int k = 0; k < PAM_RESULT_COUNT; ++k) {
        if (k == PAM_INCOMPLETE) {
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < classes.count && !known; ++i) {
            int r = classes.representatives[i];
            known = h->actions[r] == h->actions[k] && (r == PAM_SUCCESS) == (k == PAM_SUCCESS) &&
                    (r == PAM_IGNORE) == (k == PAM_IGNORE);
        }
        if (!known) {
            classes.representatives[classes.count++] = k;
        }
    }
    return classes;
}

// Where a walk stands when a module is about to run: everything that
// decides what the rest of the walk can do, and what the findings about it
// depend on. Statuses count only as success or not: nothing else about
// them steers a walk or decides a grant.
struct WalkState {
    const handler *at;
    int impression;
    bool status_success;
    uint64_t levels;  // impression and success of every level entered so far
    bool denier_ran;
    bool jumped;

    bool operator==(const WalkState &o) const
    {
        return at == o.at && impression == o.impression && status_success == o.status_success &&
               levels == o.levels && denier_ran == o.denier_ran && jumped == o.jumped;
    }
};

// The states whose every continuation has been (or is being) walked.
class SeenStates {
public:
    SeenStates() = default;
    SeenStates(const SeenStates &) = delete;
    SeenStates &operator=(const SeenStates &) = delete;
    ~SeenStates() { std::free(slots_); }

    // Adds `state`; false when it was there already.
    bool add(const WalkState &state)
    {
        if ((used_ + 1) * 2 > capacity_) {
            grow();
        }
        size_t i = hash(state) & (capacity_ - 1);
        while (slots_[i].at != nullptr) {
            if (slots_[i] == state) {
                return false;
            }
            i = (i + 1) & (capacity_ - 1);
        }
        slots_[i] = state;
        ++used_;
        return true;
    }

private:
    static size_t hash(const WalkState &s)
    {
        uint64_t h = reinterpret_cast<uintptr_t>(s.at) * 0x9e3779b97f4a7c15u;
        h ^= s.levels + 0x7f4a7c15u + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>((s.impression + 1) | (s.status_success ? 4 : 0) |
                                   (s.denier_ran ? 8 : 0) | (s.jumped ? 16 : 0)) *
             0xbf58476d1ce4e5b9u;
        return static_cast<size_t>(h ^ (h >> 31));
    }
    void grow()
    {
        size_t old_capacity = capacity_;
        WalkState *old = slots_;
        capacity_ = capacity_ == 0 ? 64 : capacity_ * 2;
        slots_ = static_cast<WalkState *>(std::calloc(capacity_, sizeof(WalkState)));
        if (slots_ == nullptr) {
            std::abort();
        }
        used_ = 0;
        for (size_t i = 0; i < old_capacity; ++i) {
            if (old[i].at != nullptr) {
                add(old[i]);
            }
        }
        std::free(old);
    }
    WalkState *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// A module call that branches: the walk's state just before it, so that
// the next walk through another of its results goes on from there.
struct Branch {
    size_t choice;   // the class of results taken
    size_t classes;  // how many there are
    WalkSnapshot snapshot;
    bool denier_ran;     // over the steps before it
    bool jumped;
    size_t path_length;  // the steps before it
};

// The choices made so far, one per module call that branches: an odometer
// over the tree of walks, depth first. Each walk goes on from the branch
// whose choice changed, not from the start of the chain; a call that finds
// the walk in a state seen before ends the walk there, as every
// continuation of that state is walked from where it was first seen.
struct Odometer {
    StandInWalk *walk;
    const PointerMap *position;        // handler -> its position in the chain
    const List<handler *> *order;      // the chain's handlers by position
    List<Branch> branches;
    size_t call = 0;
    bool cut = false;
    SeenStates seen;
    // What the steps of this walk before the asking one add up to, kept as
    // the walk goes so that no step is looked at twice.
    size_t folded = 0;
    bool denier_ran = false;
    bool jumped = false;
    size_t path_before = 0;  // steps of the walk before the first of this run
    size_t *steps_examined;
    PointerMap classes_index;  // handler -> its entry in classes
    List<ResultClasses> classes;

    const ResultClasses &classes_of(const handler *h)
    {
        size_t i = classes_index.find(h);
        if (i == PointerMap::kAbsent) {
            i = classes.size();
            classes_index.insert(h, i);
            classes.add(result_classes(h));
        }
        return classes[i];
    }

    void fold_steps_before_asking()
    {
        // The handler asking has no step yet: every step so far is before it.
        const List<Step> &steps = walk->steps_so_far();
        for (; folded < steps.size(); ++folded) {
            const Step &step = steps[folded];
            ++*steps_examined;
            denier_ran = denier_ran || can_deny(step.h, walk->fixed_result(step.h));
            bool in_range = step.result >= 0 && step.result < PAM_RESULT_COUNT;
            jumped = jumped || (in_range && step.h->actions[step.result] > 0);
        }
    }

    WalkState state_now(const handler *h)
    {
        const dispatch_walk &w = walk->running_walk();
        WalkState state{h, w.impression, w.status == PAM_SUCCESS, 0, false, false};
        for (int level = 0; level <= h->stack_level && level < PAM_SUBSTACK_MAX_LEVEL; ++level) {
            const substack_state &entered = w.substates[level];
            uint64_t bits = static_cast<uint64_t>(entered.impression + 1) |
                            (entered.status == PAM_SUCCESS ? 4u : 0u);
            state.levels |= bits << (3 * level);
        }
        fold_steps_before_asking();
        state.denier_ran = denier_ran;
        state.jumped = jumped;
        return state;
    }

    handler *before(const handler *h) const
    {
        const size_t at = position->find(h);
        return at != PointerMap::kAbsent && at > 0 ? (*order)[at - 1] : nullptr;
    }

    static int pick(void *context, const handler *h)
    {
        auto &self = *static_cast<Odometer *>(context);
        const ResultClasses &classes = self.classes_of(h);
        size_t i = self.call++;
        if (i == self.branches.size()) {
            if (!self.seen.add(self.state_now(h))) {
                self.cut = true;
                return PAM_INCOMPLETE;
            }
            Branch branch{0, classes.count, {}, self.denier_ran, self.jumped,
                          self.path_before + self.walk->steps_so_far().size()};
            self.walk->snapshot(self.before(h), branch.snapshot);
            self.branches.add(branch);
        }
        return classes.representatives[self.branches[i].choice];
    }

    // Moves to the next walk, which goes on from the branch returned; null
    // when every walk has been made.
    const Branch *advance()
    {
        cut = false;
        folded = 0;
        while (!branches.empty()) {
            const size_t last = branches.size() - 1;
            Branch &branch = branches[last];
            if (branch.choice + 1 < branch.classes) {
                ++branch.choice;
                call = last;
                denier_ran = branch.denier_ran;
                jumped = branch.jumped;
                path_before = branch.path_length;
                return &branch;
            }
            branches.truncate(last);
        }
        return nullptr;
    }
};

// The line whose success jumped the walk to its end, or null: the last
// line run succeeded and jumped.
const handler *ended_on_success_jump(const WalkResult &result)
{
    if (result.steps.empty()) {
        return nullptr;
    }
    const Step &last = result.steps[result.steps.size() - 1];
    const bool jumped = last.result == PAM_SUCCESS && last.index == PAM_SUCCESS &&
                        last.h->actions[PAM_SUCCESS] > 0;
    return jumped ? last.h : nullptr;
}

}  // namespace

void analyse_paths(InspectedStack &stack, StandInWalk &walk, int choice, PathFacts &facts)
{
    PointerMap position;
    List<handler *> order;
    for (handler *h = stack.chain(choice); h != nullptr; h = h->next) {
        position.insert(h, order.size());
        order.add(h);
    }
    PointerMap ran;
    PointerMap unvouched;  // a success jump to the end that denied, undecided
    PointerMap vouched;    // one that granted
    Odometer odometer{&walk, &position, &order, {}, 0, false, {}, 0, false, false, 0,
                      &facts.steps_examined, {}, {}};
    // The lines of the walk so far: the path a finding names.
    List<const handler *> path;
    WalkResult result;
    const Branch *from = nullptr;
    do {
        bool denier_ran = false;
        bool jumped = false;
        if (from == nullptr) {
            walk.run(choice, Odometer::pick, &odometer, result);
        } else {
            // A copy: the walk adds branches, which may move them.
            const Branch resumed = *from;
            walk.run_from(choice, resumed.snapshot, Odometer::pick, &odometer, result);
            denier_ran = resumed.denier_ran;
            jumped = resumed.jumped;
            path.truncate(resumed.path_length);
        }
        ++facts.paths;
        // A walk ended where an earlier one was: its last step is not run.
        const size_t steps = result.steps.size() - (odometer.cut ? 1 : 0);
        facts.steps += steps;
        for (size_t i = 0; i < steps; ++i) {
            const Step &step = result.steps[i];
            ++facts.steps_examined;
            ran.insert(step.h, 0);
            path.add(step.h);
            denier_ran = denier_ran || can_deny(step.h, walk.fixed_result(step.h));
            int action = step.index >= 0 && step.index < PAM_RESULT_COUNT
                             ? step.h->actions[step.index]
                             : ACTION_BAD;
            jumped = jumped || action > 0;
        }
        if (odometer.cut) {
            ran.insert(result.steps[steps].h, 0);
        } else {
            if (const handler *jumper = ended_on_success_jump(result)) {
                if (result.status == PAM_SUCCESS) {
                    vouched.insert(jumper, 0);
                } else if (result.impression == IMPRESSION_UNDECIDED) {
                    unvouched.insert(jumper, 0);
                }
            }
            bool granted = result.status == PAM_SUCCESS;
            facts.any_grant = facts.any_grant || granted;
            if (granted && !denier_ran && jumped && !facts.grant_past_checks) {
                facts.grant_past_checks = true;
                for (const handler *h : path) {
                    facts.granting_path.add(h);
                }
            }
        }
        if (facts.paths >= kMaxAnalysedPaths) {
            return;
        }
    } while ((from = odometer.advance()) != nullptr);
    facts.complete = true;
    for (handler *h : order) {
        if (h->handler_kind != HANDLER_SUBSTACK && !ran.contains(h)) {
            facts.never_run.add(h);
        }
        if (unvouched.contains(h) && !vouched.contains(h)) {
            facts.success_grants_nothing.add(h);
        }
    }
}
