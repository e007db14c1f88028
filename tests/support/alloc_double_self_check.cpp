// Linked into every executable that injects allocation failures into the
// library. A copy made inside the library (another translation unit, so
// the optimizer cannot elide the allocation) must reach the double:
// otherwise every sweep in the executable would pass without injecting
// anything.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc_double.h"
#include "util/pam_strdup.h"

namespace {

TEST(AllocDoubleSelfCheck, CountsTheLibrarysCopyOfOneString)
{
    allocdbl::arm(0);
    char *copy = _pam_strdup("counted");
    allocdbl::disarm();
    EXPECT_EQ(allocdbl::allocations(), 1);
    EXPECT_EQ(allocdbl::live_blocks(), 1);
    std::free(copy);
}

}  // namespace
