// segmented_crypt when memory runs out, and the wiping of the password from
// every heap buffer it releases.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_double.h"
#include "segmented_crypt.h"

namespace {

constexpr char kPassword[] = "Tr0ub4dor&3-and-more-secret-text";
bool g_password_seen_in_freed_block = false;

// Allocation-free scan of a block about to be freed.
void look_for_password(const void *block, size_t size)
{
    const size_t needle = 8;  // one whole segment of the password
    const auto *bytes = static_cast<const char *>(block);
    for (size_t i = 0; i + needle <= size; ++i) {
        for (size_t k = 0; k + needle <= sizeof kPassword - 1; k += needle) {
            if (std::memcmp(bytes + i, kPassword + k, needle) == 0) {
                g_password_seen_in_freed_block = true;
            }
        }
    }
}

// Blocks released inside segmented_crypt: none may hold a byte of state.
long g_unwiped_blocks = 0;

void inspect_released_block(const void *block, size_t size)
{
    look_for_password(block, size);
    const auto *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            ++g_unwiped_blocks;
            return;
        }
    }
}

}  // namespace

TEST(SegmentedCryptFaults, OutOfMemoryGivesNullWithEnomemAndLeaksNothing)
{
    const long points = allocdbl::sweep([](long n) {
        errno = 0;
        allocdbl::arm(n);
        char *result = segmented_crypt(kPassword, "ab");
        const int error = errno;
        const bool got_result = result != nullptr;
        std::free(result);
        allocdbl::disarm();
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "run " << n;
        if (allocdbl::injected()) {
            EXPECT_FALSE(got_result) << "run " << n;
            EXPECT_EQ(error, ENOMEM) << "run " << n;
        } else {
            EXPECT_TRUE(got_result);
        }
        return !::testing::Test::HasFailure();
    });
    EXPECT_GE(points, 1);
}

TEST(SegmentedCryptFaults, EveryHeapBlockItReleasesIsWiped)
{
    g_password_seen_in_freed_block = false;
    g_unwiped_blocks = 0;
    allocdbl::on_free(inspect_released_block);
    allocdbl::arm(0);
    char *result = segmented_crypt(kPassword, "ab");
    allocdbl::disarm();
    allocdbl::on_free(nullptr);
    std::free(result);
    // The result and the crypt state at least.
    EXPECT_GE(allocdbl::allocations(), 2);
    EXPECT_FALSE(g_password_seen_in_freed_block);
    EXPECT_EQ(g_unwiped_blocks, 0);
}
