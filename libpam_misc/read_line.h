// Reading one answer line, from a held terminal or from a plain input.
#ifndef LIBPAM_MISC_READ_LINE_H
#define LIBPAM_MISC_READ_LINE_H

#include <cstddef>

#include "answer_buffer.h"
#include "cancel_points.h"
#include "held_terminal.h"

enum class line_status {
    answered,      // a whole line is in the buffer, without its newline
    refused,       // the line held a zero byte or was too long: not an answer
    end_of_input,  // input ended before the line did
    read_error,
    no_memory,
};

// The longest line a terminal delivers whole in canonical mode: the kernel
// keeps 4095 bytes of a line (and its end), silently dropping what is typed
// past them. A line that reaches this length may have been cut, so it is
// refused.
constexpr size_t canonical_line_limit = 4095;

// Reads one line from the terminal `fd` held by `terminal`, edited by the
// kernel. When `echo` is off, the end of the line is shown by writing a
// newline to `out`, so the next output starts on a line of its own.
line_status read_terminal_line(held_terminal &terminal, int fd, int out, bool echo,
                               answer_buffer &line);

// Reads bytes from `fd` up to a newline, one at a time so that nothing
// after the line is taken from the input; a cancel request acts only
// while it waits for a byte, as `deferral` allows.
line_status read_plain_line(int fd, answer_buffer &line, const cancel_deferral &deferral);

#endif
