// "%m" expanded by the logging unit itself. Not every C library's printf
// family expands "%m" (Android's does not; only its syslog does), so a log
// line would read "...: m" there. Included only by pam_syslog.cpp, which is also
// shipped as a stand-alone object: everything here stays inside that unit.
#ifndef LIBPAM_PAM_ERRNO_FORMAT_H
#define LIBPAM_PAM_ERRNO_FORMAT_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "text/pam_stack_text.h"

namespace {

// strerror_r comes in two forms: the GNU one (glibc with _GNU_SOURCE, Android
// from API level 23) returns the text, which may not be in the buffer; the
// XSI one returns 0 and fills the buffer. Overloading on the result takes
// whichever the C library declares.
[[maybe_unused]] const char *error_text_from(const char *returned, char *) { return returned; }
[[maybe_unused]] const char *error_text_from(int returned, char *buffer)
{
    return returned == 0 ? buffer : nullptr;
}

// Thread-safe text of `error`; `buffer` may hold it.
template <size_t N> const char *error_text(int error, char (&buffer)[N])
{
    buffer[0] = '\0';
    const char *text = error_text_from(strerror_r(error, buffer, N), buffer);
    if (text == nullptr || *text == '\0') {
        std::snprintf(buffer, N, "Unknown error %d", error);
        text = buffer;
    }
    return text;
}

// A caller's format with every "%m" replaced by an error text whose own '%'
// are doubled, so the text is printed as it is. A "%%" pair is copied as a
// pair, so "%%m" stays a literal "%m". The rewritten format lives on the stack
// when it fits (log formats are short), so expanding costs no allocation.
class ErrnoFormat {
public:
    ErrnoFormat(const char *format, int error) : format_(format)
    {
        // The common format holds no "%m" at all: one fast search settles it.
        if (std::strstr(format, "%m") != nullptr && rewrite(format, {}, nullptr).expansions != 0) {
            char text_buffer[256];
            expand(format, error_text(error, text_buffer));
        }
    }
    // The same with the text given, for texts no errno has (one with a '%').
    ErrnoFormat(const char *format, std::string_view text) : format_(format)
    {
        expand(format, text);
    }
    ErrnoFormat(const ErrnoFormat &) = delete;
    ErrnoFormat &operator=(const ErrnoFormat &) = delete;

    // The format to hand to the printf family; null when a long rewritten
    // format needed memory that could not be had (errno then says why).
    const char *get() const { return format_; }

private:
    void expand(const char *format, std::string_view text)
    {
        const size_t length = rewrite(format, text, nullptr).length;
        char *out = rewritten_.room_for(length);
        if (out != nullptr) {
            rewrite(format, text, out);
            out[length] = '\0';
        }
        format_ = out;
    }

    struct Rewritten {
        size_t length = 0;
        size_t expansions = 0;
    };

    // Walks `format` once; writes the result to `out` unless it is null.
    static Rewritten rewrite(const char *format, std::string_view text, char *out)
    {
        Rewritten result;
        const auto put = [&](char c) {
            if (out != nullptr) {
                out[result.length] = c;
            }
            ++result.length;
        };
        for (const char *p = format; *p != '\0'; ++p) {
            if (p[0] == '%' && p[1] == 'm') {
                for (const char c : text) {
                    if (c == '%') {
                        put('%');
                    }
                    put(c);
                }
                ++result.expansions;
                ++p;
            } else if (p[0] == '%' && p[1] == '%') {
                put('%');
                put('%');
                ++p;
            } else {
                put(*p);
            }
        }
        return result;
    }

    stack_text<512> rewritten_;
    const char *format_;
};

}  // namespace

#endif
