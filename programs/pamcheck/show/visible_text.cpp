/*
 * Copies text into out one UTF-8 sequence at a time, replacing what a terminal could act on or
 * would not show with a readable escape.
 */
#include "show/visible_text.h"

#include "support/utf8.h"

void add_visible(Text &out, const char *text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t room = std::strlen(text);
    while (room > 0) {
        uint32_t c = 0;
        size_t length = utf8_sequence(s, room, c);
        if (length == 0) {
            out.addf("\\x%02x", *s);
            // Only one byte is skipped, so a valid character right after a broken one is still
            // read.
            length = 1;
        } else if (c < 0x80 && is_control_character(c)) {
            out.addf("\\x%02x", static_cast<unsigned>(c));
        } else if (is_control_character(c) || is_invisible_character(c)) {
            // Past the first plane, eight digits: "\\u" takes exactly four.
            out.addf(c > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(c));
        } else {
            out.add(reinterpret_cast<const char *>(s), length);
        }
        s += length;
        room -= length;
    }
}
