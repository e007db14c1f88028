// The case-blind comparison of configuration words and service names:
// only 'A' to 'Z' fold, as in the POSIX locale, whatever the application's.
#include <gtest/gtest.h>

#include "util/pam_lowercase.h"

TEST(AsciiCase, EqualTextsWhateverTheCaseOfTheirLetters)
{
    EXPECT_TRUE(_pam_ascii_equal_nocase("", ""));
    EXPECT_TRUE(_pam_ascii_equal_nocase("required", "required"));
    EXPECT_TRUE(_pam_ascii_equal_nocase("REQUIRED", "required"));
    EXPECT_TRUE(_pam_ascii_equal_nocase("ReQuIrEd", "rEqUiReD"));
    EXPECT_TRUE(_pam_ascii_equal_nocase("Other-2.x", "oTHER-2.X"));
}

TEST(AsciiCase, ALongerTextDiffersWhicheverSideItIsOn)
{
    EXPECT_FALSE(_pam_ascii_equal_nocase("required", "requiredX"));
    EXPECT_FALSE(_pam_ascii_equal_nocase("REQUIREDx", "required"));
    EXPECT_FALSE(_pam_ascii_equal_nocase("", "a"));
    EXPECT_FALSE(_pam_ascii_equal_nocase("A", ""));
}

TEST(AsciiCase, OnlyAsciiLettersFold)
{
    // These pairs differ in the bit that tells a letter's case apart, but
    // are not letters: they stay different.
    EXPECT_FALSE(_pam_ascii_equal_nocase("@", "`"));
    EXPECT_FALSE(_pam_ascii_equal_nocase("[", "{"));
    EXPECT_FALSE(_pam_ascii_equal_nocase("x^", "X~"));
    // Letters of other encodings are bytes like any other.
    EXPECT_FALSE(_pam_ascii_equal_nocase("\xc1", "\xe1"));
    EXPECT_TRUE(_pam_ascii_equal_nocase("\xc1" "B", "\xc1" "b"));
}

TEST(AsciiCase, FoldsOnlyAToZ)
{
    EXPECT_EQ(_pam_ascii_folded('A'), 'a');
    EXPECT_EQ(_pam_ascii_folded('Z'), 'z');
    EXPECT_EQ(_pam_ascii_folded('a'), 'a');
    EXPECT_EQ(_pam_ascii_folded('@'), '@');
    EXPECT_EQ(_pam_ascii_folded('['), '[');
    EXPECT_EQ(_pam_ascii_folded('\xc1'), '\xc1');
}
