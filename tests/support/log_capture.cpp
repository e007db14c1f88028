#include "log_capture.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "log/pam_errno_format.h"

namespace {

constexpr size_t kMaxLines = 512;
constexpr size_t kMaxText = 2048;

struct RawLine {
    int priority;
    char text[kMaxText];
};

RawLine g_lines[kMaxLines];
size_t g_count = 0;

// Formats like the real syslog (the format comes from the code under test),
// which expands "%m" itself on every C library, also where its printf
// family does not (Android).
__attribute__((format(printf, 2, 0))) void record(int priority, const char *format, va_list args)
{
    const ErrnoFormat expanded(format, errno);
    RawLine &slot = g_lines[g_count % kMaxLines];
    slot.priority = priority;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(slot.text, sizeof slot.text, expanded.get() != nullptr ? expanded.get() : format,
                   args);
#pragma GCC diagnostic pop
    ++g_count;
}

}  // namespace

// Interpose the platform's system log (fortified builds call the _chk forms).
extern "C" {
// Declared only by fortified headers; declared here so the format is checked.
void __syslog_chk(int priority, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

void syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}
void vsyslog(int priority, const char *format, va_list args) { record(priority, format, args); }
void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}
void __vsyslog_chk(int priority, int, const char *format, va_list args)
{
    record(priority, format, args);
}
}

namespace logcap {

void clear() { g_count = 0; }

size_t count() { return g_count < kMaxLines ? g_count : kMaxLines; }

std::vector<Line> lines()
{
    std::vector<Line> out;
    size_t first = g_count > kMaxLines ? g_count - kMaxLines : 0;
    for (size_t i = first; i < g_count; ++i) {
        const RawLine &raw = g_lines[i % kMaxLines];
        out.push_back({raw.priority, raw.text});
    }
    return out;
}

bool has(int priority, const std::string &text)
{
    for (const Line &line : lines()) {
        if (line.priority == priority && line.text == text) {
            return true;
        }
    }
    return false;
}

bool contains(const std::string &fragment)
{
    for (const Line &line : lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string dump()
{
    std::string out;
    for (const Line &line : lines()) {
        out += std::to_string(line.priority) + " " + line.text + "\n";
    }
    return out;
}

}  // namespace logcap
