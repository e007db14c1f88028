// Assembly of logical configuration lines from a text stream.
#ifndef LIBPAM_PAM_CONF_LINE_H
#define LIBPAM_PAM_CONF_LINE_H

#include <cstddef>

// Bytes of the line buffer each stream being read has; a logical line holds
// one character less.
constexpr size_t PAM_CONF_LINE_SIZE = 1024;

enum class ConfLine {
    Ready,   // the buffer holds the next logical line, comment cut off
    End,     // the stream ended between lines
    Broken,  // the stream ended inside a continued line, or one filled the buffer
    Unreadable,  // reading the stream failed (errno tells why)
};

// Physical lines of one stream, counted across calls so that each logical
// line can be named by the line it starts on.
struct ConfLineCount {
    int read = 0;               // physical lines begun so far
    bool mid_line = false;      // the last segment did not end its physical line
    int first = 0;              // where the last logical line handed out starts
    size_t buffer_used = 0;     // most bytes of the line buffer reads ever wrote
};

// Reads physical lines from `stream` until one logical line is complete:
// blank and comment lines are skipped (also between continued lines), a
// trailing backslash joins the next line with a blank, and a '#' ends the
// line. A physical line longer than the room left is taken in segments,
// each a line of its own. Allocates nothing. `count`, when given, is kept
// up to date.
ConfLine _pam_read_conf_line(struct conf_stream *stream, char (&buffer)[PAM_CONF_LINE_SIZE],
                             ConfLineCount *count = nullptr);

#endif
