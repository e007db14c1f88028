#include "signal_notes.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lock-free, so usable from a handler on any thread while the reader
// takes the notes on its own.
std::atomic<unsigned> noted{0};
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler needs a lock-free note");
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free descriptor");

void empty_wake_pipe()
{
    char drained[64];
    while (read(wake_read.load(), drained, sizeof drained) > 0) {
    }
}

}  // namespace

bool signal_notes_ready()
{
    // Called by the one thread that holds the terminal: no other thread
    // makes the pipe at the same time.
    if (wake_read.load() >= 0) {
        return true;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    wake_write.store(ends[1]);
    wake_read.store(ends[0]);
    return true;
}

int signal_notes_fd()
{
    return wake_read.load();
}

void note_signal(int signal_number)
{
    int saved_errno = errno;
    noted.fetch_or(1u << signal_number);
    // A full pipe already wakes the reader: a failed write changes nothing.
    char one = 1;
    ssize_t ignored = write(wake_write.load(), &one, 1);
    (void)ignored;
    errno = saved_errno;
}

unsigned take_signal_notes()
{
    // Emptied before the notes are taken: a signal noted in between leaves
    // a byte that only wakes the reader once more for nothing.
    empty_wake_pipe();
    return noted.exchange(0);
}
