// How pamcheck writes configuration text: to a terminal with every control
// and invisible character shown, to JSON as UTF-8 with bytes that are not text marked.
#include <gtest/gtest.h>

#include <string>

#include "support/json_writer.h"
#include "show/visible_text.h"

namespace {

// One row of the table: text goes in through add_visible, and shown is the exact output expected.
// The name only labels a failure.
struct Shown {
    const char *name;
    std::string text;
    std::string shown;
};

TEST(VisibleText, ControlsAndBytesThatAreNotTextAreWrittenOut)
{
    const Shown cases[] = {
        {"plain", "pam_example_listfile.so file=/etc/users", "pam_example_listfile.so file=/etc/users"},
        {"utf8_stays", "Contrase\xc3\xb1" "a \xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c \xf0\x9f\x94\x91",
         "Contrase\xc3\xb1" "a \xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c \xf0\x9f\x94\x91"},
        {"window_title", "a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z"},
        {"clear_and_move", "\x1b[2J\x1b[1A\r", "\\x1b[2J\\x1b[1A\\x0d"},
        {"newline_and_tab", "a\nb\tc", "a\\x0ab\\x09c"},
        {"delete", "a\x7f", "a\\x7f"},
        {"c1_control_as_utf8", "\xc2\x9b" "31m", "\\u009b31m"},
        {"bidirectional_override", "x\xe2\x80\xaey", "x\\u202ey"},
        {"line_separator", "x\xe2\x80\xa8y", "x\\u2028y"},
        {"c1_control_as_byte", "\x9b" "2J", "\\x9b2J"},
        {"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut_short", "ok\xe2\x82", "ok\\xe2\\x82"},
        // Invisible characters: "ro<zero-width space>ot" is not "root".
        {"zero_width_space", "user=ro\xe2\x80\x8bot", "user=ro\\u200bot"},
        {"zero_width_joiner", "a\xe2\x80\x8d" "b", "a\\u200db"},
        {"byte_order_mark", "\xef\xbb\xbfroot", "\\ufeffroot"},
        {"soft_hyphen", "ro\xc2\xadot", "ro\\u00adot"},
        {"word_joiner", "ro\xe2\x81\xa0ot", "ro\\u2060ot"},
        {"variation_selector", "a\xef\xb8\x8f", "a\\ufe0f"},
        {"tag_letter", "root\xf3\xa0\x81\x81", "root\\U000e0041"},
        {"variation_selector_supplement", "a\xf3\xa0\x84\x80", "a\\U000e0100"},
        {"hangul_filler", "ro\xe3\x85\xa4ot", "ro\\u3164ot"},
        {"arabic_number_sign", "\xd8\x80" "1", "\\u06001"},
        // Visible neighbours of those ranges stay as they are.
        {"visible_neighbours", "\xe2\x80\x90\xef\xbc\x81\xe3\x85\xa5", "\xe2\x80\x90\xef\xbc\x81\xe3\x85\xa5"},
    };
    for (const Shown &c : cases) {
        Text out;
        // The text is passed as a C string, so a row with an embedded zero byte would be tested
        // only up to that byte.
        add_visible(out, c.text.c_str());
        EXPECT_EQ(std::string(out.c_str()), c.shown) << c.name;
    }
}

// Every byte above 0x7f used to be written as \u00XX, which reads back as
// another text ("Contraseña" came back as "ContraseÃ±a").
TEST(JsonText, Utf8GoesOutAsItselfAndBytesThatAreNotTextAsMarkedReplacements)
{
    // Here replaced is the expected number of replacements made while writing value, and written
    // includes the surrounding quotes.
    struct Case {
        const char *name;
        std::string value;
        std::string written;
        long replaced;
    };
    const Case cases[] = {
        {"spanish", "Contrase\xc3\xb1" "a", "\"Contrase\xc3\xb1" "a\"", 0},
        {"cyrillic", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",
         "\"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\"", 0},
        {"emoji", "\xf0\x9f\x94\x91", "\"\xf0\x9f\x94\x91\"", 0},
        {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", 0},
        {"controls", "\x1b[2J\x07\x7f", "\"\\u001b[2J\\u0007\\u007f\"", 0},
        {"c1_and_bidirectional", "\xc2\x9b\xe2\x80\xae", "\"\\u009b\\u202e\"", 0},
        {"invalid_bytes", "a\xff" "b\xc3", "\"a\\ufffdb\\ufffd\"", 2},
        {"real_replacement_character", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"", 0},
    };
    for (const Case &c : cases) {
        // A new buffer and writer for each row keep text and count from carrying over to the next.
        Text out;
        JsonWriter writer(out);
        writer.string(c.value.c_str());
        EXPECT_EQ(std::string(out.c_str()), c.written) << c.name;
        EXPECT_EQ(writer.replaced(), c.replaced) << c.name;
    }
}

}  // namespace
