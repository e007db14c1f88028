#include "cancel_points.h"

#include <cerrno>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
#else
    (void)caller_state_;  // nothing to keep where threads are not cancellable
    (void)caller_kind_;
#endif
}

cancel_deferral::~cancel_deferral()
{
#if PAM_MISC_CANCELLABLE
    pthread_setcanceltype(caller_kind_, nullptr);
    pthread_setcancelstate(caller_state_, nullptr);
#endif
}

// Cancellation acts only inside the one system call that waits: of the
// asynchronous kind there, as the C library's own cancellable calls make it
// around theirs. The calls are made directly, not through the C library's
// wrappers: a wrapper placed around those (a sanitizer's) would be left
// half-way by the cancellation and miss the clean-up that follows, such as
// the turn given back.
void cancel_deferral::open() const
{
#if PAM_MISC_CANCELLABLE
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    pthread_setcancelstate(caller_state_, nullptr);
#endif
}

void cancel_deferral::close() const
{
#if PAM_MISC_CANCELLABLE
    int saved_errno = errno;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    errno = saved_errno;
#endif
}

#if PAM_MISC_CANCELLABLE
namespace {
// The kernel's signal set is one bit per signal, 64 of them.
constexpr size_t kernel_sigset_size = 8;
}  // namespace
#endif

int cancel_deferral::ppoll(pollfd *fds, nfds_t count, const sigset_t *mask) const
{
#if PAM_MISC_CANCELLABLE
    open();
    long ready = syscall(SYS_ppoll, fds, count, nullptr, mask, kernel_sigset_size);
    close();
    return static_cast<int>(ready);
#else
    return ::ppoll(fds, count, nullptr, mask);
#endif
}

ssize_t cancel_deferral::read(int fd, void *buffer, size_t size) const
{
#if PAM_MISC_CANCELLABLE
    open();
    long got = syscall(SYS_read, fd, buffer, size);
    close();
    return static_cast<ssize_t>(got);
#else
    return ::read(fd, buffer, size);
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
