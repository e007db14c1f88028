#include "walk/stand_in_walk.h"

#include <cstring>

#include "dispatch/pam_dispatch_walk.h"

namespace {

StandInWalk *g_running = nullptr;  // the walk whose stand-ins are being called

}  // namespace

StandInWalk::StandInWalk(InspectedStack &stack) : stack_(stack)
{
    for (const HandlerInfo &i : stack.handlers()) {
        handler *h = i.h;
        if (h->handler_kind == HANDLER_SUBSTACK) {
            continue;
        }
        int fixed = -1;
        if (h->handler_kind == HANDLER_MUST_FAIL) {
            fixed = PAM_PERM_DENIED;
        } else if (h->func == nullptr) {
            fixed = PAM_MODULE_UNKNOWN;
        }
        // Run through the stand-in with the result the walker would give
        // the handler itself, so that every handler run is seen.
        h->handler_kind = HANDLER_MODULE;
        h->func = stand_in;
        prepared_index_.insert(h, prepared_.size());
        prepared_.add({h, fixed});
    }
}

int StandInWalk::fixed_result(const handler *h) const
{
    size_t i = prepared_index_.find(h);
    return i != PointerMap::kAbsent ? prepared_[i].fixed : -1;
}

void StandInWalk::forget_recorded_results()
{
    for (Prepared &p : prepared_) {
        p.h->cached_retval = -1;
    }
}

int StandInWalk::stand_in(pam_handle_t *pamh, int, int, const char **)
{
    StandInWalk &self = *g_running;
    handler *h = self.handler_asking(pamh->module_name);
    if (h == nullptr) {
        return PAM_SYSTEM_ERR;  // not a handler of this chain: cannot happen
    }
    List<Step> &steps = self.out_->steps;
    if (!steps.empty()) {
        steps[steps.size() - 1].impression = self.walk_->impression;
        steps[steps.size() - 1].status = self.walk_->status;
    }
    int fixed = self.fixed_result(h);
    int result = fixed >= 0 ? fixed : self.pick_(self.context_, h);
    steps.add({h, result, result, IMPRESSION_UNDECIDED, PAM_PERM_DENIED});
    return result;
}

// A walk only moves forward: the search for the handler being called goes
// on from the one called last, so a whole walk looks at each handler once.
handler *StandInWalk::handler_asking(const char *module_name)
{
    auto names = [this, module_name](const handler *h) {
        ++handlers_examined_;
        return h->mod_name != nullptr && h->mod_name == module_name;
    };
    for (handler *h = next_asking_; h != nullptr; h = h->next) {
        if (names(h)) {
            next_asking_ = h->next;
            return h;
        }
    }
    for (handler *h = chain_; h != next_asking_; h = h->next) {
        if (names(h)) {
            next_asking_ = h->next;
            return h;
        }
    }
    return nullptr;
}

int StandInWalk::run(int choice, ResultFn pick, void *context, WalkResult &out)
{
    out.steps.clear();
    out.empty_chain = false;
    if (stack_.load_result() != PAM_SUCCESS) {
        out.status = PAM_ABORT;
        out.impression = IMPRESSION_NEGATIVE;
        return out.status;
    }
    handler *chain = stack_.chain(choice);
    if (chain == nullptr) {
        out.empty_chain = true;
        out.status = PAM_PERM_DENIED;
        out.impression = IMPRESSION_UNDECIDED;
        return out.status;
    }
    // The start of a walk as a dispatch makes it, without the audit step.
    dispatch_walk walk{};
    if (_pam_start_walk(stack_.handle(), choice, chain, &walk) != PAM_SUCCESS) {
        std::abort();
    }
    return walk_chain(choice, chain, walk, pick, context, out);
}

int StandInWalk::run_from(int choice, const WalkSnapshot &from, ResultFn pick, void *context,
                          WalkResult &out)
{
    out.steps.clear();
    out.empty_chain = false;
    // The walker's own resumption: it passes over `resume_at` handlers and
    // goes on with the saved values. Starting at the handler before the
    // one to call, it passes over one, which also tells it that handler's
    // level, as it would know it had it walked the whole way.
    dispatch_walk walk{};
    walk.substates = static_cast<substack_state *>(
        std::calloc(PAM_SUBSTACK_MAX_LEVEL, sizeof(substack_state)));
    if (walk.substates == nullptr) {
        std::abort();
    }
    std::memcpy(walk.substates, from.substates, sizeof from.substates);
    walk.impression = from.impression;
    walk.status = from.status;
    handler *start = from.before;
    walk.resume_at = start != nullptr ? 1 : 0;
    if (start == nullptr) {
        start = stack_.chain(choice);
    }
    pam_handle_t *pamh = stack_.handle();
    pamh->caller = CALLER_MODULE;
    pamh->current_choice = choice;
    return walk_chain(choice, start, walk, pick, context, out);
}

void StandInWalk::snapshot(handler *before, WalkSnapshot &out) const
{
    out.before = before;
    out.impression = walk_->impression;
    out.status = walk_->status;
    std::memcpy(out.substates, walk_->substates, sizeof out.substates);
}

int StandInWalk::walk_chain(int choice, handler *start, dispatch_walk &walk, ResultFn pick,
                            void *context, WalkResult &out)
{
    pam_handle_t *pamh = stack_.handle();
    chain_ = start;
    next_asking_ = start;
    pick_ = pick;
    context_ = context;
    out_ = &out;
    walk_ = &walk;
    g_running = this;
    int flags = choice == CHOICE_CHAUTHTOK ? PAM_UPDATE_AUTHTOK : 0;
    int status = _pam_dispatch_aux(pamh, flags, choice, start, &walk);
    g_running = nullptr;
    if (status == PAM_INCOMPLETE) {
        // A walk saved for resumption: simulations never resume it.
        std::free(pamh->resume_state.substates);
        pamh->resume_state.substates = nullptr;
        pamh->resume_state.choice = 0;
    }
    pamh->caller = CALLER_APPLICATION;
    pamh->current_choice = 0;

    if (!out.steps.empty()) {
        Step &last = out.steps[out.steps.size() - 1];
        last.impression = walk.impression;
        last.status = status;
    }
    bool replay = replays_partner(choice);
    for (Step &step : out.steps) {
        int recorded = *step.h->cached_retval_ref;
        step.index = replay && recorded != -1 ? recorded : step.result;
    }
    out.status = status;
    out.impression = walk.impression;
    return status;
}
