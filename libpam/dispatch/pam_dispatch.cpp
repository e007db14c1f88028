// Runs the module stack of one function for a handle: picks the chain,
// starts or resumes the walk, and hands the outcome to the audit step.
#include <cstdlib>
#include <syslog.h>

#include "dispatch/pam_dispatch_walk.h"
#include "dispatch/pam_stack_gate.h"
#include "log/pam_audit.h"
#include "config/pam_config.h"
#include "record/pam_operations.h"

namespace {

struct handler *chain_of(const struct chain_set &set, int choice)
{
    const stack_operation *op = operation_for_choice(choice);
    return op != nullptr ? set.*op->chain : nullptr;
}

bool valid_choice(int choice)
{
    return operation_for_choice(choice) != nullptr;
}

// The service's own chain, or the one of the default service.
struct handler *select_chain(const pam_handle_t *pamh, int choice)
{
    struct handler *chain = chain_of(pamh->service_table.conf, choice);
    return chain != nullptr ? chain : chain_of(pamh->service_table.other, choice);
}

void enter_modules(pam_handle_t *pamh, int choice)
{
    pamh->caller = CALLER_MODULE;
    pamh->current_choice = choice;
}

// Returns the handle to idle. A saved walk that will never be resumed
// gives its level states back here rather than waiting for pam_end.
void forget_saved_walk(pam_handle_t *pamh)
{
    std::free(pamh->resume_state.substates);
    pamh->resume_state.substates = nullptr;
    pamh->resume_state.choice = 0;
    pamh->resume_state.depth = 0;
    pamh->resume_state.impression = IMPRESSION_UNDECIDED;
    pamh->resume_state.status = PAM_PERM_DENIED;
}

int report_empty_chain(pam_handle_t *pamh, int choice)
{
    enter_modules(pamh, choice);
    const void *service = nullptr;
    if (pam_get_item(pamh, PAM_SERVICE, &service) != PAM_SUCCESS || service == nullptr) {
        service = "<unknown>";
    }
    pam_syslog(pamh, LOG_ERR, "no modules loaded for `%s' service",
               static_cast<const char *>(service));
    pamh->caller = CALLER_APPLICATION;
    forget_saved_walk(pamh);
    return PAM_PERM_DENIED;
}

// Takes the interrupted walk over from the handle.
void resume_walk(pam_handle_t *pamh, dispatch_walk *walk)
{
    saved_walk_state &saved = pamh->resume_state;
    walk->resume_at = saved.depth;
    walk->impression = saved.impression;
    walk->status = saved.status;
    walk->substates = saved.substates;
    saved.depth = 0;
    saved.impression = IMPRESSION_UNDECIDED;
    saved.status = PAM_PERM_DENIED;
    saved.substates = nullptr;
}

// The return path: every outcome is audited, except a successful
// preliminary token-change pass, which has changed nothing yet.
int finish(pam_handle_t *pamh, int choice, int status, int flags, struct handler *chain)
{
    if (choice == CHOICE_CHAUTHTOK && status == PAM_SUCCESS &&
        (flags & PAM_UPDATE_AUTHTOK) == 0) {
        return PAM_SUCCESS;
    }
    return _pam_auditlog(pamh, choice, status, flags, chain);
}

}  // namespace

int _pam_dispatch(pam_handle_t *pamh, int flags, int choice)
{
    switch (_pam_stack_gate(pamh, "_pam_dispatch")) {
    case StackGate::NoHandle:
        return PAM_SYSTEM_ERR;
    case StackGate::InsideModule:
        // Refused as a dispatch: audited like every other outcome.
        return finish(pamh, choice, PAM_SYSTEM_ERR, flags, nullptr);
    case StackGate::Open:
        break;
    }
    return _pam_dispatch_admitted(pamh, flags, choice);
}

int _pam_dispatch_admitted(pam_handle_t *pamh, int flags, int choice)
{
    const bool reloading = pamh->service_table.handlers_loaded == 0;
    const int loaded = _pam_init_handlers(pamh);
    if (reloading && pamh->resume_state.choice != 0) {
        // A saved position means nothing on other chains: replaying it
        // skipped the new service's first lines. Refuse; the handle is idle
        // again and the next call walks the new chains from their start.
        pam_syslog(pamh, LOG_ERR, "configuration reloaded: interrupted stack dropped [%d:%d]",
                   pamh->resume_state.choice, choice);
        forget_saved_walk(pamh);
        return finish(pamh, choice, loaded != PAM_SUCCESS ? loaded : PAM_ABORT, flags, nullptr);
    }
    if (loaded != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "unable to dispatch function");
        return finish(pamh, choice, loaded, flags, nullptr);
    }
    if (!valid_choice(choice)) {
        pam_syslog(pamh, LOG_ERR, "undefined fn choice; %d", choice);
        return finish(pamh, choice, PAM_ABORT, flags, nullptr);
    }

    struct handler *chain = select_chain(pamh, choice);
    dispatch_walk walk{};
    if (pamh->resume_state.choice != 0) {
        if (pamh->resume_state.choice != choice) {
            pam_syslog(pamh, LOG_ERR, "application failed to re-exec stack [%d:%d]",
                       pamh->resume_state.choice, choice);
            return finish(pamh, choice, PAM_ABORT, flags, chain);
        }
        enter_modules(pamh, choice);
        if (chain == nullptr) {
            return finish(pamh, choice, report_empty_chain(pamh, choice), flags, nullptr);
        }
        resume_walk(pamh, &walk);
    } else {
        if (chain == nullptr) {
            return finish(pamh, choice, report_empty_chain(pamh, choice), flags, nullptr);
        }
        const int started = _pam_start_walk(pamh, choice, chain, &walk);
        if (started != PAM_SUCCESS) {
            return finish(pamh, choice, started, flags, chain);
        }
    }
    const int status = _pam_dispatch_aux(pamh, flags, choice, chain, &walk);
    return finish(pamh, choice, status, flags, chain);
}

int _pam_start_walk(pam_handle_t *pamh, int choice, struct handler *chain, dispatch_walk *walk)
{
    for (struct handler *h = chain; h != nullptr; h = h->next) {
        h->grantor = 0;
    }
    pamh->caller = CALLER_MODULE;
    pamh->current_choice = choice;
    walk->substates = static_cast<struct substack_state *>(
        std::calloc(PAM_SUBSTACK_MAX_LEVEL, sizeof(struct substack_state)));
    if (walk->substates == nullptr) {
        // A fixed message (log readers match it), though _pam_start_walk writes it.
        pam_syslog(pamh, LOG_CRIT, "_pam_dispatch_aux: no memory for substack states");
        pamh->caller = CALLER_APPLICATION;
        pamh->resume_state.choice = 0;
        return PAM_BUF_ERR;
    }
    walk->substates[0] = {IMPRESSION_UNDECIDED, PAM_PERM_DENIED};
    walk->resume_at = 0;
    walk->impression = IMPRESSION_UNDECIDED;
    walk->status = PAM_PERM_DENIED;
    return PAM_SUCCESS;
}
