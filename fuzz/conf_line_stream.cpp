// Fuzz target: the configuration reader's own stream, which reads straight
// from the file's descriptor, and the splitter that makes logical lines of
// what it reads. The file is written to the in-memory scratch file and read
// three ways:
//  - piece by piece with _pam_conf_stream_gets, in sizes the input picks,
//    against a model of fgets on the string;
//  - as logical lines through the stream, and again through a stdio stream
//    of the same bytes: both must hand out the same lines, ends and line
//    numbers, and both must match a plain model of the line rules worked
//    out on the whole string (segments of what fits, blank and comment
//    lines skipped, a trailing backslash joins with a blank, '#' ends the
//    line, physical lines counted by their newlines), and neither writes
//    past the part of the line buffer it reports as used (what is wiped).
//
// Input: byte 0 seeds the sizes of the piecewise reads, bytes 1-2 a count
// of padding bytes (comment lines) put before the text, so that short
// inputs reach across the stream's 4096-byte refills; the rest is the text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "config/pam_conf_line.h"
#include "config/pam_conf_stream.h"
#include "stdio_conf_line.h"

namespace {

constexpr size_t kLineSize = PAM_CONF_LINE_SIZE;

std::string padding(size_t bytes)
{
    std::string pad;
    while (bytes >= 64) {
        pad += '#' + std::string(62, 'p') + '\n';
        bytes -= 64;
    }
    if (bytes == 1) {
        pad += '\n';
    } else if (bytes > 1) {
        pad += '#' + std::string(bytes - 2, 'p') + '\n';
    }
    return pad;
}

// fgets on a string: null (false) at the end with nothing read.
bool model_gets(const std::string &text, size_t &at, int size, std::string &line)
{
    line.clear();
    if (size <= 0) {
        return false;
    }
    const auto room = static_cast<size_t>(size) - 1;
    if (room == 0) {
        return true;
    }
    if (at == text.size()) {
        return false;
    }
    size_t end = text.find('\n', at);
    size_t take = end == std::string::npos ? text.size() - at : end + 1 - at;
    take = std::min(take, room);
    line = text.substr(at, take);
    at += take;
    return true;
}

// Small deterministic sizes, mostly short, sometimes past a refill.
class sizes {
public:
    explicit sizes(uint8_t seed) : state_(seed * 2654435761u + 1) {}
    int next()
    {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t r = state_ >> 8;
        switch (r % 4) {
        case 0: return static_cast<int>(r % 4) - 1;  // -1, 0, 1, 2
        case 1: return static_cast<int>(r % 64);
        case 2: return static_cast<int>(r % 1100);
        default: return static_cast<int>(r % 9000);
        }
    }

private:
    uint32_t state_;
};

void check_piecewise(const std::string &text, uint8_t seed)
{
    conf_stream stream{};
    fuzzsup::check(_pam_conf_stream_open(fuzzsup::scratch_file().c_str(), &stream) == 0,
                   "cannot open the scratch file");
    static char line[9000];
    sizes pick(seed);
    size_t at = 0;
    std::string expected;
    for (;;) {
        const int size = pick.next();
        // Marked as far as the read may write, and one byte past it.
        std::memset(line, 0x55, size > 0 ? static_cast<size_t>(size) + 1 : 1);
        const bool more = model_gets(text, at, size, expected);
        const char *got = _pam_conf_stream_gets(&stream, line, size);
        fuzzsup::check((got != nullptr) == more, "a read ended where the model did not");
        if (!more) {
            if (size > 1) {
                break;  // the end of the file
            }
            continue;
        }
        fuzzsup::check(got == line, "a read returned another buffer");
        fuzzsup::check(std::memcmp(line, expected.data(), expected.size()) == 0 &&
                           line[expected.size()] == '\0',
                       "a read handed out other bytes than the file's");
        fuzzsup::check(line[expected.size() + 1] == 0x55,
                       "a read wrote past the line's end");
    }
    fuzzsup::check(stream.error == 0, "a read of the scratch file failed");
    _pam_conf_stream_close(&stream);
    fuzzsup::check(stream.buffer == nullptr && stream.fd == -1, "the stream stayed open");
}

// One logical line as read, or as the model says.
struct logical_line {
    ConfLine status;
    std::string text;  // the buffer up to its terminator
    int first;         // the physical line it starts on
    int read;          // physical lines begun so far
};

bool operator==(const logical_line &a, const logical_line &b)
{
    return a.status == b.status && a.read == b.read &&
           (a.status != ConfLine::Ready || (a.text == b.text && a.first == b.first));
}

// The line rules, worked out on the string.
class line_model {
public:
    explicit line_model(const std::string &text) : text_(text) {}

    logical_line next()
    {
        std::string kept;  // what earlier segments of a continued line left
        bool continued = false;
        for (;;) {
            if (kept.size() >= kLineSize - 1) {
                return done(ConfLine::Broken);
            }
            std::string segment;
            if (!model_gets(text_, at_, static_cast<int>(kLineSize - kept.size()), segment)) {
                return done(continued ? ConfLine::Broken : ConfLine::End);
            }
            if (!mid_line_) {
                ++read_;
            }
            mid_line_ = segment.back() != '\n';
            // The rules see the segment as a string: up to a zero byte.
            segment = segment.substr(0, segment.find('\0'));
            const size_t start = segment.find_first_not_of(" \t\n");
            if (start == std::string::npos || segment[start] == '#') {
                continue;
            }
            if (!continued) {
                first_ = read_;
            }
            const size_t comment = segment.find('#');
            if (comment != std::string::npos) {
                return ready(kept + segment.substr(0, comment));
            }
            const size_t last = segment.find_last_not_of(" \t\n");
            if (segment[last] != '\\') {
                return ready(kept + segment);
            }
            kept += segment.substr(0, last) + ' ';
            continued = true;
        }
    }

private:
    logical_line done(ConfLine status) const { return {status, "", 0, read_}; }
    logical_line ready(std::string text) const
    {
        return {ConfLine::Ready, std::move(text), first_, read_};
    }

    const std::string &text_;
    size_t at_ = 0;
    int read_ = 0;
    bool mid_line_ = false;
    int first_ = 0;
};

template <typename Source>
logical_line read_line(Source *source, ConfLineCount &count)
{
    // What the reader says it wrote is all it wrote: the caller wipes only that.
    char buffer[kLineSize];
    std::memset(buffer, 0x5a, sizeof buffer);
    const ConfLine status = read_conf_line(source, buffer, &count);
    fuzzsup::check(count.buffer_used <= kLineSize, "more of the buffer used than it holds");
    for (size_t i = count.buffer_used; i < kLineSize; ++i) {
        fuzzsup::check(buffer[i] == 0x5a, "the reader wrote past what it counted");
    }
    logical_line line{status, "", count.first, count.read};
    if (status == ConfLine::Ready) {
        line.text = buffer;
    }
    return line;
}

void check_logical_lines(std::string &text)
{
    conf_stream stream{};
    fuzzsup::check(_pam_conf_stream_open(fuzzsup::scratch_file().c_str(), &stream) == 0,
                   "cannot open the scratch file");
    FILE *f = fmemopen(text.data(), text.size(), "r");
    fuzzsup::check(f != nullptr || text.empty(), "fmemopen failed");
    line_model model(text);
    ConfLineCount from_stream;
    ConfLineCount from_file;
    for (;;) {
        const logical_line expected = model.next();
        const logical_line got = read_line(&stream, from_stream);
        fuzzsup::check(got == expected, "the stream's lines differ from the model's");
        if (f != nullptr) {
            const logical_line got_file = read_line(f, from_file);
            fuzzsup::check(got_file == expected, "the stdio stream's lines differ from the model's");
        }
        fuzzsup::consume(got.text.size());
        if (expected.status != ConfLine::Ready) {
            break;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    _pam_conf_stream_close(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    std::string text = padding(static_cast<size_t>(data[1] | data[2] << 8) % 8192);
    text.append(reinterpret_cast<const char *>(data + 3), size - 3);
    fuzzsup::write_scratch(reinterpret_cast<const uint8_t *>(text.data()), text.size());

    check_piecewise(text, data[0]);
    check_logical_lines(text);
    return 0;
}
