#include "read_line.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "conv_output.h"
#include "util/pam_wipe.h"

namespace {

enum class byte_status { read, ended, failed };

// Waits until `fd` has input: a descriptor set non-blocking by the program
// is waited on, not read again and again.
bool wait_readable(int fd, const cancel_deferral &deferral)
{
    for (;;) {
        pollfd input{fd, POLLIN, 0};
        int ready = deferral.ppoll(&input, 1, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The waits (the read itself, or the poll of a non-blocking input) are
// where a cancel request may act.
byte_status read_byte(int fd, char &c, const cancel_deferral &deferral)
{
    for (;;) {
        ssize_t got = deferral.read(fd, &c, 1);
        if (got == 1) {
            return byte_status::read;
        }
        if (got == 0) {
            return byte_status::ended;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_readable(fd, deferral)) {
                return byte_status::failed;
            }
        } else if (errno != EINTR) {
            return byte_status::failed;
        }
    }
}

// An end-of-line character of the terminal's settings, unless disabled.
bool ends_line(const termios &settings, char c)
{
    if (c == '\n') {
        return true;
    }
    constexpr int line_ends[] = {VEOL, VEOL2};
    for (int which : line_ends) {
        cc_t value = settings.c_cc[which];
        if (value != _POSIX_VDISABLE && static_cast<cc_t>(c) == value) {
            return true;
        }
    }
    return false;
}

// The bytes of one read, wiped however the read ends.
struct chunk {
    char bytes[4096];
    ssize_t length = 0;
    chunk() = default;
    chunk(const chunk &) = delete;
    chunk &operator=(const chunk &) = delete;
    ~chunk() { _pam_wipe(bytes, sizeof bytes); }
};

enum class chunk_status { partial, complete, ended, failed, no_memory };

// One read of the terminal: in canonical mode it returns at most one line,
// so nothing after the line's end is ever taken. A read without the line's
// end is the part typed before an end-of-file character mid-line: the
// line goes on.
chunk_status read_chunk(int fd, const termios &settings, answer_buffer &line, bool &saw_zero)
{
    chunk got;
    got.length = read(fd, got.bytes, sizeof got.bytes);
    if (got.length == 0) {
        return chunk_status::ended;
    }
    if (got.length < 0) {
        return errno == EINTR || errno == EAGAIN ? chunk_status::partial : chunk_status::failed;
    }
    auto length = static_cast<size_t>(got.length);
    bool complete = ends_line(settings, got.bytes[length - 1]);
    size_t text = complete ? length - 1 : length;
    saw_zero = saw_zero || std::memchr(got.bytes, '\0', text) != nullptr;
    for (size_t i = 0; i < text; ++i) {
        if (!line.append(got.bytes[i])) {
            return chunk_status::no_memory;
        }
    }
    return complete ? chunk_status::complete : chunk_status::partial;
}

line_status finish(const answer_buffer &line, bool saw_zero)
{
    return saw_zero || line.too_long() ? line_status::refused : line_status::answered;
}

}  // namespace

line_status read_terminal_line(held_terminal &terminal, int fd, int out, bool echo,
                               answer_buffer &line)
{
    bool saw_zero = false;
    for (;;) {
        if (!terminal.wait_for_input()) {
            return line_status::read_error;
        }
        switch (read_chunk(fd, terminal.original(), line, saw_zero)) {
        case chunk_status::partial:
            continue;
        case chunk_status::ended:
            return line_status::end_of_input;
        case chunk_status::failed:
            return line_status::read_error;
        case chunk_status::no_memory:
            return line_status::no_memory;
        case chunk_status::complete:
            break;
        }
        if (!echo) {
            // Nothing more depends on this write: the answer is complete.
            write_all(out, "\n", 1);
        }
        // A line the kernel may have cut is not an answer.
        if (line.length() >= canonical_line_limit) {
            return line_status::refused;
        }
        return finish(line, saw_zero);
    }
}

line_status read_plain_line(int fd, answer_buffer &line, const cancel_deferral &deferral)
{
    bool saw_zero = false;
    for (;;) {
        char c = 0;
        byte_status got = read_byte(fd, c, deferral);
        if (got == byte_status::ended) {
            // An unterminated last line may be a cut one: no answer.
            return line_status::end_of_input;
        }
        if (got == byte_status::failed) {
            return line_status::read_error;
        }
        if (c == '\n') {
            return finish(line, saw_zero);
        }
        saw_zero = saw_zero || c == '\0';
        if (!line.append(c)) {
            return line_status::no_memory;
        }
    }
}
