// Allocation failures of the copying functions, the argument vector and the
// logging functions: the stated result, the stated message, nothing leaked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

#include <security/pam_ext.h>

#include "alloc_double.h"
#include "log_capture.h"
#include "pam_internal.h"

namespace {

constexpr int kCrit = LOG_AUTHPRIV | LOG_CRIT;
constexpr int kErr = LOG_AUTHPRIV | LOG_ERR;

class CopyFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Warm-up: one-time allocations of the formatting and logging paths
        // happen here, not inside a counted run.
        pam_syslog(nullptr, LOG_ERR, "warm-up %s", "line");
        logcap::clear();
    }
    void TearDown() override { allocdbl::disarm(); }
};

// A built format, fixed by the test (not a literal, so unchecked here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void log_unchecked_format(const char *format) { pam_syslog(nullptr, LOG_WARNING, format); }
#pragma GCC diagnostic pop

}  // namespace

TEST_F(CopyFaults, CopyFailuresLogAndReturnNull)
{
    static const char block[4] = {'a', '\0', 'b', '\0'};
    struct Case {
        char *(*copy)();
        const char *line;
    };
    const Case cases[] = {
        {[] { return _pam_strdup("text"); }, "pam _pam_strdup: failed to get memory"},
        {[] { return _pam_memdup(block, sizeof block); }, "pam _pam_memdup: failed to get memory"},
    };
    for (const Case &c : cases) {
        logcap::clear();
        allocdbl::arm(1);
        char *copy = c.copy();
        allocdbl::disarm();
        EXPECT_TRUE(allocdbl::injected()) << c.line;
        EXPECT_EQ(copy, nullptr) << c.line;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << c.line;
        EXPECT_TRUE(logcap::has(kCrit, c.line)) << logcap::dump();
    }
}

TEST_F(CopyFaults, MemdupCopiesEmbeddedZerosAndRefusesNegativeLengths)
{
    const char block[4] = {'a', '\0', 'b', '\0'};
    allocdbl::arm(0);
    char *copy = _pam_memdup(block, sizeof block);
    char *negative = _pam_memdup(block, -1);
    char *none = _pam_memdup(nullptr, 4);
    char *no_string = _pam_strdup(nullptr);
    allocdbl::disarm();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, block, sizeof block), 0);
    std::free(copy);
    EXPECT_EQ(negative, nullptr);
    EXPECT_TRUE(logcap::has(kCrit, "pam _pam_memdup: failed to get memory")) << logcap::dump();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(no_string, nullptr);
}

TEST_F(CopyFaults, ArgumentVectorMakesExactlyOneAllocation)
{
    allocdbl::arm(0);
    char **argv = nullptr;
    int argc = 0;
    pam_mkargv("one two [three four] five six seven", &argv, &argc);
    std::free(argv);
    allocdbl::disarm();
    EXPECT_EQ(argc, 6);
    EXPECT_EQ(allocdbl::allocations(), 1);
    EXPECT_EQ(allocdbl::live_blocks(), 0);
}

// The text is split inside the block: what packing the arguments leaves
// over (here the escaped bracket's tail and the blanks) must be zero, not
// pieces of the module's options.
TEST_F(CopyFaults, ArgumentVectorLeavesNoTextBehindItsArguments)
{
    const char *text = "  [pw\\]secret]   token=abc  ";
    char **argv = nullptr;
    int argc = 0;
    const int size = pam_mkargv(text, &argv, &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], "pw]secret");
    EXPECT_STREQ(argv[1], "token=abc");
    const char *block = reinterpret_cast<const char *>(argv);
    const char *after = argv[1] + std::strlen(argv[1]) + 1;
    for (const char *c = after; c < block + size; ++c) {
        EXPECT_EQ(*c, '\0') << "offset " << (c - block);
    }
    std::free(argv);
}

TEST_F(CopyFaults, ArgumentVectorFailuresGiveNoVectorAndLeakNothing)
{
    const char *text = "a [b c]";
    const int size = static_cast<int>((std::strlen(text) + 1) * (1 + sizeof(char *)));
    const long points = allocdbl::sweep([&](long n) {
        logcap::clear();
        char **argv = reinterpret_cast<char **>(&argv);  // must be overwritten
        int argc = -1;
        allocdbl::arm(n);
        const int result = pam_mkargv(text, &argv, &argc);
        std::free(argv);
        allocdbl::disarm();
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "run " << n;
        if (!allocdbl::injected()) {
            EXPECT_EQ(result, size);
            EXPECT_EQ(argc, 2);
            return true;
        }
        EXPECT_EQ(argc, 0) << "run " << n;
        EXPECT_EQ(argv, nullptr) << "run " << n;
        // The block failed: its size is still reported.
        EXPECT_EQ(result, size) << "run " << n;
        EXPECT_TRUE(logcap::has(kCrit, "pam pam_mkargv: null returned by malloc"))
            << logcap::dump();
        return !::testing::Test::HasFailure();
    });
    EXPECT_EQ(points, 1);
}

// A format too long for the stack buffer has its "%m" expanded into a heap
// block; when that block cannot be had, the line is reported as a failed
// formatting, like a failed vasprintf, and nothing leaks.
TEST_F(CopyFaults, LongPercentMFormatWithoutMemoryIsReportedAsFailedFormatting)
{
    const std::string filler(600, 'x');
    const std::string format = filler + ": %m";
    const std::string full_line = "pam " + filler + ": " + std::strerror(EPERM);
    const std::string out_of_memory = std::strerror(ENOMEM);
    bool saw_failure = false;
    allocdbl::sweep([&](long n) {
        logcap::clear();
        errno = EPERM;
        allocdbl::arm(n);
        log_unchecked_format(format.c_str());
        const int errno_after = errno;
        allocdbl::disarm();
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "run " << n;
        EXPECT_EQ(errno_after, EPERM) << "run " << n;
        EXPECT_EQ(logcap::count(), 1u) << logcap::dump();
        const bool failed = logcap::has(kErr, "vasprintf: " + out_of_memory);
        saw_failure |= failed;
        if (!failed) {
            EXPECT_TRUE(logcap::has(LOG_AUTHPRIV | LOG_WARNING, full_line))
                << "run " << n << "\n" << logcap::dump();
        }
        return !::testing::Test::HasFailure();
    });
    EXPECT_TRUE(saw_failure);
}

TEST_F(CopyFaults, LoggingFailuresReportWhichFormattingFailedAndKeepTheCallersErrno)
{
    pam_handle_t handle{};
    handle.module_name = "mymod";
    handle.service = const_cast<char *>("svc");
    handle.current_choice = CHOICE_AUTHENTICATE;
    const std::string out_of_memory = std::strerror(ENOMEM);
    const std::string full_line = std::string("mymod(svc:auth): message 1: ") + std::strerror(EPERM);
    bool saw_prefix_failure = false;
    bool saw_message_failure = false;
    allocdbl::sweep([&](long n) {
        logcap::clear();
        errno = EPERM;
        allocdbl::arm(n);
        pam_syslog(&handle, LOG_WARNING, "message %d: %m", 1);
        const int errno_after = errno;
        allocdbl::disarm();
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "run " << n;
        EXPECT_EQ(errno_after, EPERM) << "run " << n;
        EXPECT_EQ(logcap::count(), 1u) << logcap::dump();
        const bool prefix_failed = logcap::has(kErr, "asprintf: " + out_of_memory);
        const bool message_failed = logcap::has(kErr, "vasprintf: " + out_of_memory);
        saw_prefix_failure |= prefix_failed;
        saw_message_failure |= message_failed;
        // glibc absorbs some failures (a buffer it only meant to shrink): then
        // the full line is written, and "%m" still names the caller's error,
        // not the ENOMEM the absorbed failure left in errno.
        if (!prefix_failed && !message_failed) {
            EXPECT_TRUE(logcap::has(LOG_AUTHPRIV | LOG_WARNING, full_line))
                << "run " << n << "\n" << logcap::dump();
        }
        return !::testing::Test::HasFailure();
    });
    EXPECT_TRUE(saw_prefix_failure);
    EXPECT_TRUE(saw_message_failure);
}
