// Field splitting in place (with bracket quoting) and the one-block
// argument vector built on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pam_internal.h"

namespace {

// Every field _pam_next_token finds in `text`, in order.
std::vector<std::string> fields(std::string text, const char *separators)
{
    std::vector<std::string> out;
    char *continuation = nullptr;
    for (char *f = _pam_next_token(text.data(), separators, &continuation); f != nullptr;
         f = _pam_next_token(nullptr, separators, &continuation)) {
        out.emplace_back(f);
    }
    EXPECT_EQ(continuation, nullptr) << "continuation left after the last field";
    return out;
}

using Strings = std::vector<std::string>;

// Frees the block on every path.
struct ArgvBlock {
    char **argv = nullptr;
    int argc = -1;
    int size = -1;
    explicit ArgvBlock(const char *text) { size = pam_mkargv(text, &argv, &argc); }
    ~ArgvBlock() { std::free(argv); }
    ArgvBlock(const ArgvBlock &) = delete;
    ArgvBlock &operator=(const ArgvBlock &) = delete;
    Strings strings() const { return Strings(argv, argv + argc); }
};

constexpr int block_size(size_t length) { return static_cast<int>((length + 1) * (1 + sizeof(char *))); }

}  // namespace

TEST(FieldSplitter, SplitsOnAnyRunOfSeparators)
{
    struct Case {
        const char *text;
        Strings expected;
    };
    const Case cases[] = {
        {"auth required mod.so", {"auth", "required", "mod.so"}},
        {"  \t lead and  trail \t ", {"lead", "and", "trail"}},
        {"one", {"one"}},
        {"", {}},
        {" \t \n", {}},
        {"a\tb\nc", {"a", "b", "c"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fields(c.text, " \t\n"), c.expected) << c.text;
    }
}

TEST(FieldSplitter, BracketsQuoteSeparatorsAndEscapedClosingBrackets)
{
    struct Case {
        const char *text;
        Strings expected;
    };
    const Case cases[] = {
        {"[a b] c", {"a b", "c"}},
        {"[a]b", {"a", "b"}},
        {"[d\\]e] f", {"d]e", "f"}},
        {"[x\\y\\]]", {"x\\y]"}},
        {"[unclosed rest of line", {"unclosed rest of line"}},
        {"f[g h]", {"f[g", "h]"}},
        {"[]", {""}},
        {"[] x", {"", "x"}},
        {"[\\]\\]]", {"]]"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fields(c.text, " "), c.expected) << c.text;
    }
}

TEST(FieldSplitter, CutsInPlaceAndContinuesAfterTheSeparator)
{
    char text[] = "ab cd";
    char *continuation = nullptr;
    char *first = _pam_next_token(text, " ", &continuation);
    EXPECT_EQ(first, text);
    EXPECT_EQ(text[2], '\0');
    EXPECT_EQ(continuation, text + 3);
    EXPECT_EQ(_pam_next_token(nullptr, " ", &continuation), text + 3);
    EXPECT_EQ(continuation, nullptr);
    EXPECT_EQ(_pam_next_token(nullptr, " ", &continuation), nullptr);
}

TEST(FieldSplitter, SeparatorAtTheVeryEndLeavesNoContinuation)
{
    char text[] = "ab ";
    char *continuation = text;
    EXPECT_STREQ(_pam_next_token(text, " ", &continuation), "ab");
    EXPECT_EQ(continuation, nullptr);
}

TEST(FieldSplitter, NoSeparatorsLeaveOneField)
{
    // Only the terminating zero ends a field then.
    EXPECT_EQ(fields("a b\tc", ""), (Strings{"a b\tc"}));
    EXPECT_EQ(fields("a b", nullptr), (Strings{"a b"}));
    EXPECT_EQ(fields("", ""), (Strings{}));
}

TEST(FieldSplitter, BytesAbove127CompareAsUnsigned)
{
    // Where char is signed these are negative: they must neither index out
    // of the separator table nor be confused with other bytes.
    EXPECT_EQ(fields("a\xff" "b\xfe" "c", "\xff"), (Strings{"a", "b\xfe" "c"}));
    EXPECT_EQ(fields("\x80x\x80", "\x80"), (Strings{"x"}));
}

TEST(ArgumentVector, MixedPlainAndBracketedArguments)
{
    const char *text = " a [b c] [d\\]e] f[g";
    ArgvBlock block(text);
    EXPECT_EQ(block.size, block_size(std::strlen(text)));
    ASSERT_NE(block.argv, nullptr);
    EXPECT_EQ(block.strings(), (Strings{"a", "b c", "d]e", "f[g"}));
}

TEST(ArgumentVector, BlockHoldsSlotsThenStringsAndNeedsNoOtherMemory)
{
    // Worst case for the string area: as many one-letter arguments as fit.
    const char *text = "a b c d e";
    const size_t length = std::strlen(text);
    ArgvBlock block(text);
    ASSERT_EQ(block.argc, 5);
    ASSERT_EQ(block.size, block_size(length));
    const char *begin = reinterpret_cast<const char *>(block.argv);
    // The slots, one more than the text has characters, end with a null one.
    const char *strings = reinterpret_cast<const char *>(block.argv + length + 1);
    const char *end = begin + block.size;
    const char *expected_place = strings;
    for (int i = 0; i < block.argc; ++i) {
        // Arguments follow one another in the string area, inside the block.
        EXPECT_EQ(block.argv[i], expected_place) << i;
        expected_place += std::strlen(block.argv[i]) + 1;
        EXPECT_LE(expected_place, end);
    }
    EXPECT_EQ(block.strings(), (Strings{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(block.argv[block.argc], nullptr);
}

// argv[argc] was left as whatever the heap held, and a module walking the
// vector to a null pointer read on into garbage.
TEST(ArgumentVector, ArgvOfArgcWasHeapGarbageNowNull)
{
    // As many arguments as the text allows, down to the one-letter text
    // whose count equals its length.
    for (const char *text : {"c", "a b", "a b c d e", " ", "[x y] z", "long-argument"}) {
        SCOPED_TRACE(text);
        // Leave dirty blocks of the sizes the call asks for where the
        // allocator will look first.
        const size_t size = static_cast<size_t>(block_size(std::strlen(text)));
        void *dirty[2] = {std::malloc(size), std::malloc(size)};
        for (void *d : dirty) {
            std::memset(d, 0xa5, size);
        }
        std::free(dirty[1]);
        std::free(dirty[0]);
        ArgvBlock block(text);
        ASSERT_NE(block.argv, nullptr);
        EXPECT_EQ(block.argv[block.argc], nullptr);
        for (int i = 0; i < block.argc; ++i) {
            EXPECT_NE(block.argv[i], nullptr);
        }
    }
}

TEST(ArgumentVector, OnlySeparatorsGiveABlockWithoutArguments)
{
    ArgvBlock block(" ");
    EXPECT_EQ(block.size, 18);
    EXPECT_EQ(block.argc, 0);
    EXPECT_NE(block.argv, nullptr);

    ArgvBlock blanks(" \t\n ");
    EXPECT_EQ(blanks.size, block_size(4));
    EXPECT_EQ(blanks.argc, 0);
}

TEST(ArgumentVector, EmptyOrNullTextGivesNoVector)
{
    for (const char *text : {"", static_cast<const char *>(nullptr)}) {
        ArgvBlock block(text);
        EXPECT_EQ(block.size, 0);
        EXPECT_EQ(block.argc, 0);
        EXPECT_EQ(block.argv, nullptr);
    }
}

TEST(ArgumentVector, TextGivenIsNotChanged)
{
    const std::string original = "x [y z] [w\\]v]";
    std::string text = original;
    ArgvBlock block(text.c_str());
    EXPECT_EQ(text, original);
    EXPECT_EQ(block.strings(), (Strings{"x", "y z", "w]v"}));
}
