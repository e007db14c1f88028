// The line rules of configuration text, for any source of physical lines:
// the library reads its files through the configuration stream; the tests
// and fuzz targets also hold the rules against stdio's reading.
#ifndef LIBPAM_PAM_LOGICAL_LINE_H
#define LIBPAM_PAM_LOGICAL_LINE_H

#include "config/pam_conf_line.h"
#include "config/pam_conf_text.h"

#include <cstring>

namespace conf_lines {

// Last character of `text` that is not a blank; `text` holds at least one.
inline char *last_non_blank(char *text)
{
    char *last = text + std::strlen(text) - 1;
    while (last > text && _pam_is_field_separator(*last)) {
        --last;
    }
    return last;
}

// Counts the segment just read (`length` bytes taken from the file);
// returns the physical line it belongs to.
inline int count_segment(ConfLineCount *count, const char *segment, size_t length)
{
    if (count == nullptr) {
        return 0;
    }
    if (!count->mid_line) {
        ++count->read;
    }
    count->mid_line = length == 0 || segment[length - 1] != '\n';
    return count->read;
}

// Reads physical lines from `segments` until a logical line is complete.
// `Segments` reads one segment as fgets does (`read(segment, room,
// length)`: false at the end or on failure, `length` the bytes taken) and
// tells a failure from the end (`failed()`).
template <typename Segments>
ConfLine read_logical_line(Segments &segments, char (&buffer)[PAM_CONF_LINE_SIZE],
                           ConfLineCount *count)
{
    bool started = false;  // the logical line's first segment has been read
    size_t write_pos = 0;
    size_t pending = 0;  // characters of the logical line gathered so far
    for (;;) {
        // A continued line that reached the end of the buffer cannot be completed.
        if (write_pos >= PAM_CONF_LINE_SIZE - 1) {
            return ConfLine::Broken;
        }
        char *segment = buffer + write_pos;
        size_t length = 0;
        const bool got = segments.read(segment, PAM_CONF_LINE_SIZE - write_pos, length);
        if (count != nullptr) {
            // A failed read may have written part of the room before it failed.
            const size_t written = got ? write_pos + length + 1 : PAM_CONF_LINE_SIZE;
            if (written > count->buffer_used) {
                count->buffer_used = written;
            }
        }
        if (!got) {
            if (segments.failed()) {
                return ConfLine::Unreadable;
            }
            return pending != 0 ? ConfLine::Broken : ConfLine::End;
        }
        int line = count_segment(count, segment, length);
        char *text = segment + std::strspn(segment, kPamFieldSeparators);
        if (*text == '\0' || *text == '#') {
            // Ignored; the next read overwrites it, even inside a continued line.
            continue;
        }
        if (!started && count != nullptr) {
            count->first = line;
        }
        started = true;
        if (char *comment = std::strchr(text, '#')) {
            // A commented line never continues, even after a backslash.
            *comment = '\0';
            return ConfLine::Ready;
        }
        char *last = last_non_blank(text);
        if (*last != '\\') {
            return ConfLine::Ready;
        }
        *last = ' ';
        last[1] = '\0';
        pending += static_cast<size_t>(last + 1 - text);
        write_pos = static_cast<size_t>(last + 1 - buffer);
    }
}

}  // namespace conf_lines

#endif
