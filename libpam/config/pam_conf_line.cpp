#include "config/pam_conf_line.h"
#include "config/pam_conf_text.h"

#include "config/pam_conf_stream.h"

#include <cstring>

namespace {

// Reads like fgets, counting what it takes: a zero byte in the file ends
// the text the line rules see, but not the segment, so the count cannot
// be had from the text afterwards. Reading a stdio stream byte by byte is
// what fgets does too; only the tests and fuzz targets that hold the
// configuration stream's lines against stdio's take this path.
bool read_segment(FILE *f, char *segment, size_t room, size_t &length)
{
    size_t taken = 0;
    bool failed = false;
    flockfile(f);
    while (taken + 1 < room) {
        int c = getc_unlocked(f);
        if (c == EOF) {
            failed = std::ferror(f) != 0;
            break;
        }
        segment[taken++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    funlockfile(f);
    // As fgets does: a failed read fails the segment, whatever came before;
    // the end of the file with nothing read is the end.
    if (failed || (taken == 0 && room > 1)) {
        return false;
    }
    segment[taken] = '\0';
    length = taken;
    return true;
}
bool read_failed(FILE *f) { return std::ferror(f) != 0; }

bool read_segment(conf_stream *stream, char *segment, size_t room, size_t &length)
{
    return _pam_conf_stream_gets(stream, segment, static_cast<int>(room), &length) != nullptr;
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
        const bool got = read_segment(source, segment, PAM_CONF_LINE_SIZE - write_pos, length);
        if (count != nullptr) {
            // A failed read may have written part of the room before it failed.
            const size_t written = got ? write_pos + length + 1 : PAM_CONF_LINE_SIZE;
            if (written > count->buffer_used) {
                count->buffer_used = written;
            }
        }
        if (!got) {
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
