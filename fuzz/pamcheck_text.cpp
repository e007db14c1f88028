// Fuzz target: how pamcheck writes configuration text. The input is any
// text (up to its first zero byte). Shown for a terminal, it must come out
// as valid UTF-8 holding no control character, no character that reorders
// text and none that is invisible; written as a JSON string, it must be valid UTF-8 with
// only JSON's escapes, and read back to the input exactly unless bytes were
// replaced, one U+FFFD for each byte that is not UTF-8.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "fuzz_support.h"
#include "support/json_writer.h"
#include "show/visible_text.h"

namespace {

// Decodes `text` as UTF-8 with the C library (a second decoder); false when
// it is not UTF-8. Each character goes to `each`.
template <typename Each>
bool decode(const std::string &text, Each each)
{
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        size_t n = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            return false;
        }
        each(static_cast<uint32_t>(c));
        at += n;
    }
    return true;
}

// C0 and C1 controls, DEL, and the line and paragraph separators, written
// out here rather than asked of iswcntrl: Android's C library answers that
// above ASCII through ICU, which a bare runtime does not have.
bool is_control(uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

bool reorders(uint32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Invisible characters, from Unicode's lists (default-ignorable code points
// and format characters), written out here as a second reading of them.
bool invisible(uint32_t c)
{
    return c == 0x00ad || c == 0x034f || (c >= 0x0600 && c <= 0x0605) || c == 0x06dd ||
           c == 0x070f || c == 0x0890 || c == 0x0891 || c == 0x08e2 || c == 0x115f || c == 0x1160 ||
           c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180f) ||
           (c >= 0x200b && c <= 0x200d) || (c >= 0x2060 && c <= 0x206f) || c == 0x3164 ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
           (c >= 0xfff0 && c <= 0xfffb) || c == 0x110bd || c == 0x110cd ||
           (c >= 0x13430 && c <= 0x1343f) || (c >= 0x1bca0 && c <= 0x1bca3) ||
           (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe0fff);
}

void append_utf8(uint32_t c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The string a JSON reader gets from `json` (one string, quotes included);
// counts the U+FFFD escapes.
std::string read_back(const std::string &json, long &replacements)
{
    fuzzsup::check(json.size() >= 2 && json.front() == '"' && json.back() == '"',
                   "JSON string not quoted");
    std::string out;
    for (size_t at = 1; at + 1 < json.size(); ++at) {
        char c = json[at];
        fuzzsup::check(c != '"', "unescaped quote inside a JSON string");
        fuzzsup::check(static_cast<unsigned char>(c) >= 0x20, "raw control in a JSON string");
        if (c != '\\') {
            out += c;
            continue;
        }
        fuzzsup::check(at + 2 < json.size(), "escape cut short");
        char kind = json[++at];
        if (kind == '"' || kind == '\\') {
            out += kind;
            continue;
        }
        fuzzsup::check(kind == 'u' && at + 5 < json.size(), "unknown JSON escape");
        uint32_t value = static_cast<uint32_t>(std::strtoul(json.substr(at + 1, 4).c_str(), nullptr, 16));
        fuzzsup::check(value < 0xd800 || value > 0xdfff, "lone surrogate escape");
        replacements += value == 0xfffd ? 1 : 0;
        append_utf8(value, out);
        at += 4;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    fuzzsup::check(locale_set, "no C.UTF-8 locale");
    std::string input(reinterpret_cast<const char *>(data), size);
    input.resize(std::strlen(input.c_str()));

    Text shown;
    add_visible(shown, input.c_str());
    bool clean = decode(shown.c_str(), [](uint32_t c) {
        fuzzsup::check(!is_control(c), "a control reaches the terminal");
        fuzzsup::check(!reorders(c), "a reordering character reaches the terminal");
        fuzzsup::check(!invisible(c), "an invisible character reaches the terminal");
    });
    fuzzsup::check(clean, "shown text is not UTF-8");

    Text json;
    JsonWriter writer(json);
    writer.string(input.c_str());
    fuzzsup::check(decode(json.c_str(), [](uint32_t) {}), "JSON text is not UTF-8");
    long replacements = 0;
    std::string back = read_back(json.c_str(), replacements);
    fuzzsup::check(replacements == writer.replaced(), "replacements miscounted");
    if (writer.replaced() == 0) {
        fuzzsup::check(back == input, "JSON string does not read back to the input");
    }
    fuzzsup::consume(back.size());
    return 0;
}
