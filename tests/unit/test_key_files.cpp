// Key-file search: how lines split into keys and values.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sysroot.h"

namespace {

// The value that the file `text` gives for `key`, or nothing.
std::optional<std::string> value_of(const std::string &text, const char *key)
{
    sysroot::TempDir dir;
    std::string path = dir.write("settings.conf", text);
    // No handle is passed in these tests, so the search has to work without one.
    char *value = pam_modutil_search_key(nullptr, path.c_str(), key);
    // Null means that the key was not found, while a key without a value gives an empty string;
    // the optional keeps the two apart.
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string copy = value;
    free(value);
    return copy;
}

TEST(KeyFile, LinesSplitIntoKeyAndValue)
{
    struct Case {
        const char *line;
        std::optional<std::string> value;
    };
    // A run of blanks and equals signs separates key from value, so "NAME==  value" gives "value".
    // Blanks at the end of a value are kept and a # cuts the value off, which is why "name value #
    // note" gives "value " with its blank.
    const Case cases[] = {
        {"name = value\n", "value"},
        {"name=value\n", "value"},
        {"name value\n", "value"},
        {"name\tvalue\n", "value"},
        {"NAME==  value\n", "value"},
        {"name\n", ""},
        {"name", ""},
        {"name=\n", ""},
        {"name = \t\n", ""},
        {"name value # note\n", "value "},
        {"name value#note\n", "value"},
        {"name a b  c \n", "a b  c "},
        {"#name value\n", std::nullopt},
        {"   # name value\n", std::nullopt},
        {"  \t name value\n", "value"},
        {"name=va=lue\n", "va=lue"},
        {"name value\r\n", "value\r"},
        // The carriage return ends no key: this line's key is "name\r".
        {"name\r\n", std::nullopt},
        {"name=\r\n", ""},  // the separator run swallows the carriage return
        {"names value\n", std::nullopt},
        {"nam value\n", std::nullopt},
        {"\n\n   \nname last\n", "last"},
    };
    for (const Case &c : cases) {
        // PrintToString escapes tabs, newlines and carriage returns, so cases that differ only in
        // these can be told apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(value_of(c.line, "name"), c.value);
    }
}

TEST(KeyFile, KeysMatchInAnyLetterCase)
{
    for (const char *key : {"name", "NAME", "Name", "nAmE"}) {
        EXPECT_EQ(value_of("NaMe Value\n", key), "Value") << key;
    }
}

TEST(KeyFile, FirstOfTwoLinesWithTheSameKeyWins)
{
    EXPECT_EQ(value_of("other x\nname first\nNAME second\n", "name"), "first");
}

TEST(KeyFile, LineLongerThanAnyBufferIsReadWhole)
{
    std::string value(100000, 'v');
    // The 70000 blanks put even the key far into the line, so both finding the key and collecting
    // the value must cope with any length.
    EXPECT_EQ(value_of(std::string(70000, ' ') + "name " + value + "\nlast 1\n", "name"), value);
    // The long line must be consumed to its end, or its remainder would be parsed as lines of its
    // own.
    EXPECT_EQ(value_of("skip " + value + "\nlast 1\n", "last"), "1");
}

TEST(KeyFile, MissingFileOrKeyGivesNull)
{
    EXPECT_EQ(pam_modutil_search_key(nullptr, "/nonexistent/pam-test/settings", "name"), nullptr);
    EXPECT_EQ(value_of("", "name"), std::nullopt);
    EXPECT_EQ(value_of("other value\n", "name"), std::nullopt);
    EXPECT_EQ(pam_modutil_search_key(nullptr, nullptr, "name"), nullptr);
}

}  // namespace
