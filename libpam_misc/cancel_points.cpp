#include "cancel_points.h"

#include <pthread.h>

// Bionic has neither pthread_cancel nor the calls that control it.
#if defined(__BIONIC__)
#define PAM_MISC_CANCELLABLE 0
#else
#define PAM_MISC_CANCELLABLE 1
#endif

cancel_deferral::cancel_deferral()
{
#if PAM_MISC_CANCELLABLE
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_state_);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &caller_kind_);
#endif
}

cancel_deferral::~cancel_deferral()
{
#if PAM_MISC_CANCELLABLE
    pthread_setcanceltype(caller_kind_, nullptr);
    pthread_setcancelstate(caller_state_, nullptr);
#endif
}

void cancel_deferral::open() const
{
#if PAM_MISC_CANCELLABLE
    pthread_setcancelstate(caller_state_, nullptr);
#endif
}

void cancel_deferral::close() const
{
#if PAM_MISC_CANCELLABLE
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
#endif
}

// A cancelled thread comes back here (the C library jumps into the frame
// that registered the handler) and goes on unwinding from here. The address
// sanitizer cannot follow that jump: its stack bookkeeping, run before the
// unwinding goes on, would read the abandoned frames' marks and stop the
// process. This one frame is left uninstrumented; the handlers it runs are not.
__attribute__((no_sanitize_address)) void run_releasing_on_cancel(void (*body)(void *),
                                                                  void *body_arg,
                                                                  void (*release)(void *),
                                                                  void *owner)
{
#if PAM_MISC_CANCELLABLE
    pthread_cleanup_push(release, owner);
    body(body_arg);
    pthread_cleanup_pop(0);
#else
    (void)release;
    (void)owner;
    body(body_arg);
#endif
}
