// Reading one answer line, from a terminal held quiet or from a plain input.
#ifndef LIBPAM_MISC_READ_LINE_H
#define LIBPAM_MISC_READ_LINE_H

#include "answer_buffer.h"
#include "quiet_terminal.h"

enum class line_status {
    answered,      // a whole line is in the buffer, without its newline
    refused,       // the line held a zero byte or was too long: not an answer
    end_of_input,  // input ended before the line did
    read_error,
    no_memory,
};

// Reads from the terminal `fd` held by `terminal`, editing the line as the
// terminal would (erase, kill, end-of-file characters of its settings) and
// echoing it to `fd` when `echo` is set. The end of the line is always
// shown as a newline, so the next output starts on a line of its own.
line_status read_terminal_line(quiet_terminal &terminal, int fd, bool echo, answer_buffer &line);

// Reads bytes from `fd` up to a newline, one at a time so that nothing
// after the line is taken from the input.
line_status read_plain_line(int fd, answer_buffer &line);

#endif
