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

void run_releasing_on_cancel(void (*body)(void *), void *body_arg, void (*release)(void *),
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
