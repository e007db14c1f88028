#include "config/pam_conf_line.h"
#include "config/pam_logical_line.h"

#include "config/pam_conf_stream.h"

namespace {

// Segments of the configuration stream, as the line rules take them.
struct StreamSegments {
    conf_stream *stream;

    bool read(char *segment, size_t room, size_t &length)
    {
        return _pam_conf_stream_gets(stream, segment, static_cast<int>(room), &length) != nullptr;
    }
    bool failed() const { return stream->error != 0; }
};

}  // namespace

ConfLine _pam_read_conf_line(conf_stream *stream, char (&buffer)[PAM_CONF_LINE_SIZE],
                             ConfLineCount *count)
{
    StreamSegments segments{stream};
    return conf_lines::read_logical_line(segments, buffer, count);
}
