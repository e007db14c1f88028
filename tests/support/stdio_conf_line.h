// The configuration line rules over a stdio stream: the reference that the
// tests and the line fuzz target hold the library's own stream against.
// The library reads only through its configuration stream; both sources
// go through the same rules (config/pam_logical_line.h).
#ifndef PAM_TEST_STDIO_CONF_LINE_H
#define PAM_TEST_STDIO_CONF_LINE_H

#include <cstdio>

#include "config/pam_conf_line.h"
#include "config/pam_logical_line.h"

namespace stdio_conf_line {

// Reads like fgets, counting what it takes: a zero byte in the file ends
// the text the line rules see, but not the segment, so the count cannot be
// had from the text afterwards.
struct StdioSegments {
    FILE *f;

    bool read(char *segment, size_t room, size_t &length)
    {
        size_t taken = 0;
        bool failed_now = false;
        flockfile(f);
        while (taken + 1 < room) {
            int c = getc_unlocked(f);
            if (c == EOF) {
                failed_now = std::ferror(f) != 0;
                break;
            }
            segment[taken++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
        funlockfile(f);
        // As fgets does: a failed read fails the segment, whatever came
        // before; the end of the file with nothing read is the end.
        if (failed_now || (taken == 0 && room > 1)) {
            return false;
        }
        segment[taken] = '\0';
        length = taken;
        return true;
    }
    bool failed() const { return std::ferror(f) != 0; }
};

}  // namespace stdio_conf_line

// One name for both sources, for tests written over either.
inline ConfLine read_conf_line(FILE *f, char (&buffer)[PAM_CONF_LINE_SIZE],
                               ConfLineCount *count = nullptr)
{
    stdio_conf_line::StdioSegments segments{f};
    return conf_lines::read_logical_line(segments, buffer, count);
}
inline ConfLine read_conf_line(conf_stream *stream, char (&buffer)[PAM_CONF_LINE_SIZE],
                               ConfLineCount *count = nullptr)
{
    return _pam_read_conf_line(stream, buffer, count);
}

#endif
