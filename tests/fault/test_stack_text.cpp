// The short-text buffer: a text shorter than its room costs no allocation,
// a longer one exactly one, whose failure gives null and leaks nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alloc_double.h"
#include "text/pam_stack_text.h"

namespace {

constexpr size_t kRoom = 16;

bool inside(const stack_text<kRoom> &text, const char *p)
{
    const auto *begin = reinterpret_cast<const char *>(&text);
    return p >= begin && p < begin + sizeof text;
}

struct join_case {
    size_t first_length;
    size_t second_length;
    bool on_stack;
};

// Around the edge of the room: the text and its zero fill it exactly at
// kRoom - 1 bytes; one byte more needs the allocation.
const join_case join_cases[] = {
    {0, 0, true},           {3, 0, true},           {0, kRoom - 1, true},
    {7, kRoom - 8, true},   {7, kRoom - 7, false},  {kRoom, 0, false},
    {kRoom * 4, 9, false},
};

}  // namespace

TEST(StackText, ShortTextsStayInTheRoomLongerOnesTakeOneAllocation)
{
    for (const join_case &c : join_cases) {
        const std::string first(c.first_length, 'a');
        const std::string second(c.second_length, 'b');
        const std::string expected = first + second;
        bool joined = false;
        bool on_stack = false;
        long live_inside = 0;
        allocdbl::arm(0);
        {
            stack_text<kRoom> text;
            const char *p = text.join(first.data(), first.size(), second.c_str(), second.size());
            joined = p != nullptr && std::strcmp(p, expected.c_str()) == 0;
            on_stack = inside(text, p);
            live_inside = allocdbl::live_blocks();
        }
        allocdbl::disarm();
        const std::string where = std::to_string(c.first_length) + "+" + std::to_string(c.second_length);
        EXPECT_TRUE(joined) << where;
        EXPECT_EQ(on_stack, c.on_stack) << where;
        EXPECT_EQ(allocdbl::allocations(), c.on_stack ? 0 : 1) << where;
        EXPECT_EQ(live_inside, c.on_stack ? 0 : 1) << where;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << where << ": freed with the object";
    }
}

TEST(StackText, FailedAllocationGivesNullAndLeavesNothing)
{
    const std::string long_text(kRoom * 2, 'x');
    const char *p = nullptr;
    allocdbl::arm(1);
    {
        stack_text<kRoom> text;
        p = text.join("/dir/", 5, long_text.c_str(), long_text.size());
    }
    allocdbl::disarm();
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(allocdbl::injected());
    EXPECT_EQ(allocdbl::live_blocks(), 0);
}
