#include "pam_conf_line.h"
#include "pam_conf_text.h"

#include "pam_conf_stream.h"

#include <cstring>

namespace {

char *next_line(FILE *f, char *line, int size) { return std::fgets(line, size, f); }
bool read_failed(FILE *f) { return std::ferror(f) != 0; }

char *next_line(conf_stream *stream, char *line, int size)
{
    return _pam_conf_stream_gets(stream, line, size);
}
bool read_failed(const conf_stream *stream) { return stream->error != 0; }

// Last character of `text` that is not a blank; `text` holds at least one.
char *last_non_blank(char *text)
{
    char *last = text + std::strlen(text) - 1;
    while (last > text && _pam_is_field_separator(*last)) {
        --last;
    }
    return last;
}

// Reads the next segment into `segment` (`room` bytes); false at the end
// or on a failed read. `length` is what the read took from the file. A
// zero byte in the file ends the text the line rules see, but not the
// segment: counted by its text, a line holding one would seem unfinished
// and every later line would carry the number before its own. The room is
// filled with newlines first, so the last zero byte in it is the one the
// read put after what it took.
template <typename Source>
bool read_segment(Source *source, char *segment, size_t room, size_t &length)
{
    std::memset(segment, '\n', room);
    if (next_line(source, segment, static_cast<int>(room)) == nullptr) {
        return false;
    }
    length = room - 1;
    while (segment[length] != '\0') {
        --length;
    }
    return true;
}

// Counts the segment just read (`length` bytes taken from the file);
// returns the physical line it belongs to.
int count_segment(ConfLineCount *count, const char *segment, size_t length)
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

// Reads physical lines from `source` (a stdio stream or a configuration
// stream) until a logical line is complete.
template <typename Source>
ConfLine read_logical_line(Source *source, char (&buffer)[PAM_CONF_LINE_SIZE],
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
        if (!read_segment(source, segment, PAM_CONF_LINE_SIZE - write_pos, length)) {
            if (read_failed(source)) {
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

}  // namespace

ConfLine _pam_read_conf_line(FILE *f, char (&buffer)[PAM_CONF_LINE_SIZE], ConfLineCount *count)
{
    return read_logical_line(f, buffer, count);
}

ConfLine _pam_read_conf_line(conf_stream *stream, char (&buffer)[PAM_CONF_LINE_SIZE],
                             ConfLineCount *count)
{
    return read_logical_line(stream, buffer, count);
}
