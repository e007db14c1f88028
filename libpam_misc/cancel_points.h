// Thread cancellation inside the conversation. From entry to return,
// cancellation is deferred: a cancel request acts only inside the waits for
// input, where everything the conversation took can be given back, and
// only when the caller's thread accepts cancellation at all. What must be
// given back is registered around those waits with releasing_on_cancel.
// Android's C library has no thread cancellation: there both do nothing
// more than run what they are given.
#ifndef LIBPAM_MISC_CANCEL_POINTS_H
#define LIBPAM_MISC_CANCEL_POINTS_H

#include <csignal>
#include <cstddef>
#include <poll.h>
#include <sys/types.h>

class cancel_deferral {
public:
    // Defers cancellation of the calling thread (cancellation off, and the
    // deferred kind for the waits).
    cancel_deferral();
    // Gives the caller's cancellation state and kind back; a request made
    // meanwhile acts at the caller's next cancellation point.
    ~cancel_deferral();
    cancel_deferral(const cancel_deferral &) = delete;
    cancel_deferral &operator=(const cancel_deferral &) = delete;

    // The blocking calls of the conversation, the only places where a
    // cancel request may act (as the caller's thread allows): ppoll
    // without a time limit, and read.
    int ppoll(pollfd *fds, nfds_t count, const sigset_t *mask) const;
    ssize_t read(int fd, void *buffer, size_t size) const;

private:
    void open() const;
    void close() const;

    int caller_state_ = 0;
    int caller_kind_ = 0;
};

// Runs `body(body_arg)`; when the thread is cancelled meanwhile,
// `release(owner)` runs first (the innermost registration first).
void run_releasing_on_cancel(void (*body)(void *), void *body_arg, void (*release)(void *),
                             void *owner);

template <class Body>
void releasing_on_cancel(Body &body, void (*release)(void *), void *owner)
{
    run_releasing_on_cancel([](void *b) { (*static_cast<Body *>(b))(); }, &body, release, owner);
}

#endif
