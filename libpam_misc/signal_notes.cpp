#include "signal_notes.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lock-free, so usable from a handler on any thread while the reader
// takes the notes on its own.
std::atomic<signal_set_bits> noted{0};
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
// The pipe's identity: both ends of a pipe are one inode.
std::atomic<std::uint64_t> pipe_device{0};
std::atomic<std::uint64_t> pipe_inode{0};
static_assert(std::atomic<signal_set_bits>::is_always_lock_free, "the handler needs a lock-free note");
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free descriptor");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the handler needs a lock-free identity");

// True when `fd` is an end of the pipe this library made, open for
// `access` and non-blocking as made. Only async-signal-safe calls.
bool own_end(int fd, int access)
{
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_dev) != pipe_device.load() ||
        static_cast<std::uint64_t>(status.st_ino) != pipe_inode.load()) {
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == access && (flags & O_NONBLOCK) != 0;
}

void empty_wake_pipe()
{
    int fd = wake_read.load();
    if (!own_end(fd, O_RDONLY)) {
        return;
    }
    char drained[64];
    while (read(fd, drained, sizeof drained) > 0) {
    }
}

// Closes whichever end of the old pipe is still provably ours.
void close_own_ends()
{
    int ends[] = {wake_read.load(), wake_write.load()};
    int access[] = {O_RDONLY, O_WRONLY};
    for (int i = 0; i < 2; ++i) {
        if (own_end(ends[i], access[i])) {
            close(ends[i]);
        }
    }
}

void wake_reader()
{
    int fd = wake_write.load();
    if (!own_end(fd, O_WRONLY)) {
        return;
    }
    // A full pipe already wakes the reader: a failed write changes nothing.
    char one = 1;
    ssize_t ignored = write(fd, &one, 1);
    (void)ignored;
}

}  // namespace

bool signal_notes_ready()
{
    // Called by the one thread that holds the terminal: no other thread
    // makes the pipe at the same time.
    if (own_end(wake_read.load(), O_RDONLY) && own_end(wake_write.load(), O_WRONLY)) {
        return true;
    }
    close_own_ends();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct stat status {};
    if (fstat(ends[0], &status) != 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    pipe_device.store(static_cast<std::uint64_t>(status.st_dev));
    pipe_inode.store(static_cast<std::uint64_t>(status.st_ino));
    wake_write.store(ends[1]);
    wake_read.store(ends[0]);
    // A handler that ran while the pipe was being replaced may have found
    // no end of ours to write to: its note still wakes the reader.
    if (noted.load() != 0) {
        wake_reader();
    }
    return true;
}

int signal_notes_fd()
{
    return wake_read.load();
}

void note_signal(int signal_number)
{
    int saved_errno = errno;
    noted.fetch_or(signal_bit(signal_number));
    wake_reader();
    errno = saved_errno;
}

signal_set_bits take_signal_notes()
{
    // Emptied before the notes are taken: a signal noted in between leaves
    // a byte that only wakes the reader once more for nothing.
    empty_wake_pipe();
    return noted.exchange(0);
}
