#include "read_line.h"

#include <cerrno>
#include <unistd.h>

#include "conv_output.h"

namespace {

enum class byte_status { read, ended, failed };

byte_status read_byte(int fd, char &c)
{
    for (;;) {
        ssize_t got = read(fd, &c, 1);
        if (got == 1) {
            return byte_status::read;
        }
        if (got == 0) {
            return byte_status::ended;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return byte_status::failed;
        }
    }
}

// A control character of the terminal's settings, unless it is disabled.
bool is_special(const termios &settings, int which, char c)
{
    cc_t value = settings.c_cc[which];
    return value != _POSIX_VDISABLE && static_cast<cc_t>(c) == value;
}

line_status finish(const answer_buffer &line, bool saw_zero)
{
    return saw_zero || line.too_long() ? line_status::refused : line_status::answered;
}

}  // namespace

line_status read_terminal_line(quiet_terminal &terminal, int fd, bool echo, answer_buffer &line)
{
    const termios &settings = terminal.original();
    bool saw_zero = false;
    for (;;) {
        if (!terminal.wait_for_input()) {
            return line_status::read_error;
        }
        char c = 0;
        byte_status got = read_byte(fd, c);
        if (got == byte_status::ended) {
            return line_status::end_of_input;
        }
        if (got == byte_status::failed) {
            return line_status::read_error;
        }
        if (c == '\n' || c == '\r') {
            // Nothing more depends on this write: the answer is complete.
            write_all(fd, "\n", 1);
            return finish(line, saw_zero);
        }
        if (is_special(settings, VEOF, c)) {
            if (line.length() == 0) {
                return line_status::end_of_input;
            }
            continue;
        }
        if (is_special(settings, VERASE, c) || c == '\b') {
            if (line.erase_last() && echo) {
                write_all(fd, "\b \b", 3);
            }
            continue;
        }
        if (is_special(settings, VKILL, c)) {
            while (line.erase_last()) {
                if (echo) {
                    write_all(fd, "\b \b", 3);
                }
            }
            line.clear();
            saw_zero = false;
            continue;
        }
        saw_zero = saw_zero || c == '\0';
        if (!line.append(c)) {
            return line_status::no_memory;
        }
        if (echo) {
            write_all(fd, &c, 1);
        }
    }
}

line_status read_plain_line(int fd, answer_buffer &line)
{
    bool saw_zero = false;
    for (;;) {
        char c = 0;
        byte_status got = read_byte(fd, c);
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
