#include "path_analysis.h"

#include "pam_dispatch_walk.h"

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
size_t result_classes(const handler *h, int representatives[PAM_RESULT_COUNT])
{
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

// The choices made so far, one per module call that branches: an odometer
// over the tree of walks, depth first. A call that finds the walk in a
// state seen before makes no more branches for the rest of that walk:
// every continuation of that state is walked from where it was first seen.
struct Odometer {
    const StandInWalk *walk;
    List<size_t> choice;
    List<size_t> classes;
    size_t call = 0;
    bool pruned = false;
    SeenStates seen;
    // What the steps of this walk before the asking one add up to, kept as
    // the walk goes so that no step is looked at twice.
    size_t folded = 0;
    bool denier_ran = false;
    bool jumped = false;
    size_t *steps_examined;

    void fold_steps_before_asking()
    {
        const List<Step> &steps = walk->steps_so_far();
        // The last step is the handler asking now: only those before it count.
        for (; folded + 1 < steps.size(); ++folded) {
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

    static int pick(void *context, const handler *h)
    {
        auto &self = *static_cast<Odometer *>(context);
        int representatives[PAM_RESULT_COUNT];
        size_t count = result_classes(h, representatives);
        if (self.pruned) {
            return representatives[0];
        }
        size_t i = self.call++;
        if (i == self.choice.size()) {
            if (!self.seen.add(self.state_now(h))) {
                self.pruned = true;
                --self.call;
                return representatives[0];
            }
            self.choice.add(0);
            self.classes.add(count);
        }
        return representatives[self.choice[i]];
    }

    // Moves to the next walk; false when every walk has been made.
    bool advance()
    {
        pruned = false;
        call = 0;
        folded = 0;
        denier_ran = false;
        jumped = false;
        while (!choice.empty()) {
            size_t last = choice.size() - 1;
            if (choice[last] + 1 < classes[last]) {
                ++choice[last];
                return true;
            }
            choice.truncate(last);
            classes.truncate(last);
        }
        return false;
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
    PointerMap ran;
    PointerMap unvouched;  // a success jump to the end that denied, undecided
    PointerMap vouched;    // one that granted
    Odometer odometer{&walk, {}, {}, 0, false, {}, 0, false, false, &facts.steps_examined};
    WalkResult result;
    do {
        walk.run(choice, Odometer::pick, &odometer, result);
        ++facts.paths;
        bool denier_ran = false;
        bool jumped = false;
        facts.steps += result.steps.size();
        for (const Step &step : result.steps) {
            ++facts.steps_examined;
            ran.insert(step.h, 0);
            denier_ran = denier_ran || can_deny(step.h, walk.fixed_result(step.h));
            int action = step.index >= 0 && step.index < PAM_RESULT_COUNT
                             ? step.h->actions[step.index]
                             : ACTION_BAD;
            jumped = jumped || action > 0;
        }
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
        if (h->handler_kind != HANDLER_SUBSTACK && !ran.contains(h)) {
            facts.never_run.add(h);
        }
        if (unvouched.contains(h) && !vouched.contains(h)) {
            facts.success_grants_nothing.add(h);
        }
    }
}
