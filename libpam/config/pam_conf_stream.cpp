#include "config/pam_conf_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/pam_wipe.h"

namespace {

// The most a stream buffers at once. A smaller file gets a buffer of its
// size and one byte more (so its first read also finds the end), sized
// from the check made when opening: configuration files are a few hundred
// bytes, and a transaction reads several at once. A file that reports no
// size (or grows after the check) is still read whole, only in more reads.
constexpr size_t kStreamBufferSize = 4096;

size_t buffer_size_for(off_t file_size)
{
    if (file_size <= 0 || static_cast<uint64_t>(file_size) >= kStreamBufferSize) {
        return kStreamBufferSize;
    }
    return static_cast<size_t>(file_size) + 1;
}

// Closes `fd` and fails with `error`, whatever close did to errno.
int fail_with(int fd, int error)
{
    close(fd);
    errno = error;
    return -1;
}

int refusal_for(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// Reads the next piece of the file into the buffer; false at the end of
// the file or after a failed read.
bool refill(conf_stream *stream)
{
    ssize_t got;
    do {
        got = read(stream->fd, stream->buffer, stream->capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        stream->error = errno;
        return false;
    }
    stream->next = 0;
    stream->filled = static_cast<size_t>(got);
    if (stream->filled > stream->used) {
        stream->used = stream->filled;
    }
    return got > 0;
}

}  // namespace

int _pam_conf_stream_open(const char *path, conf_stream *stream)
{
    *stream = conf_stream{};
    stream->fd = -1;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer that may never come. A regular file ignores the flag.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Checked on the opened descriptor, so the file cannot be swapped
    // between the check and the read.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return fail_with(fd, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail_with(fd, refusal_for(info.st_mode));
    }
    const size_t capacity = buffer_size_for(info.st_size);
    auto *buffer = static_cast<char *>(std::malloc(capacity));
    if (buffer == nullptr) {
        return fail_with(fd, ENOMEM);
    }
    stream->buffer = buffer;
    stream->capacity = capacity;
    stream->fd = fd;
    stream->device = info.st_dev;
    stream->inode = info.st_ino;
    return 0;
}

char *_pam_conf_stream_gets(conf_stream *stream, char *line, int size, size_t *taken)
{
    if (stream->buffer == nullptr || stream->error != 0 || size <= 0) {
        return nullptr;
    }
    const size_t room = static_cast<size_t>(size) - 1;
    size_t length = 0;
    bool line_ended = false;
    while (length < room && !line_ended) {
        if (stream->next == stream->filled && !refill(stream)) {
            break;
        }
        const char *from = stream->buffer + stream->next;
        size_t take = stream->filled - stream->next;
        if (take > room - length) {
            take = room - length;
        }
        if (const void *newline = std::memchr(from, '\n', take)) {
            take = static_cast<size_t>(static_cast<const char *>(newline) - from) + 1;
            line_ended = true;
        }
        std::memcpy(line + length, from, take);
        length += take;
        stream->next += take;
    }
    if (stream->error != 0) {
        // As a stream does: a failed read fails the line, whatever came before.
        errno = stream->error;
        return nullptr;
    }
    if (length == 0 && room != 0) {
        return nullptr;
    }
    line[length] = '\0';
    if (taken != nullptr) {
        *taken = length;
    }
    return line;
}

void _pam_conf_stream_close(conf_stream *stream)
{
    int saved = errno;
    if (stream->buffer != nullptr) {
        close(stream->fd);
        // Only what reads ever filled can hold text.
        _pam_wipe(stream->buffer, stream->used);
        std::free(stream->buffer);
        stream->buffer = nullptr;
        stream->fd = -1;
    }
    errno = saved;
}
