// The failure delay: largest request wins, the spread is a fixed function
// of the timer's start, and the wait is handed to the application's delay
// function or slept only after a failure.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "log_capture.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

class DelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        delay_log() = {};
        logcap::clear();
    }
};

struct SpreadCase {
    int64_t begin_time;
    uint32_t request;
    // Worked out by hand: three steps of the generator r = r * 1664525 +
    // 1013904223 (mod 2^32) from the start's low 32 bits give x1..x3 =
    // (r / 10) % 1e6; the delay is floor(request * (x1 + x2 + x3 + 1.5e6) /
    // 3e6), at most 2^32 - 1.
    uint32_t expected;
};

class DelaySpread : public DelayTest, public ::testing::WithParamInterface<SpreadCase> {};

TEST_P(DelaySpread, IsFixedByTheTimersStart)
{
    const SpreadCase &c = GetParam();
    TestHandle h(kWalkable);
    h->fail_delay.begin_time = c.begin_time;
    h->fail_delay.delay_fn = capture_delay;
    ASSERT_EQ(pam_fail_delay(h.get(), c.request), PAM_SUCCESS);
    _pam_delay_wait(h.get(), PAM_AUTH_ERR);
    EXPECT_EQ(delay_log().calls, 1);
    EXPECT_EQ(delay_log().usec, c.expected);
    EXPECT_EQ(delay_log().status, PAM_AUTH_ERR);
    EXPECT_EQ(h->fail_delay.is_set, 0);
    EXPECT_EQ(h->fail_delay.delay_usec, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    KnownStarts, DelaySpread,
    ::testing::Values(SpreadCase{0, 2000000, 2347378}, SpreadCase{1, 1000, 1075},
                      SpreadCase{1700000000, 2000000, 1657064},
                      SpreadCase{1700000000, 500000, 414266},
                      // only the low 32 bits of the start count
                      SpreadCase{5, 1000000, 850360}, SpreadCase{0x100000005, 1000000, 850360},
                      SpreadCase{-1, 1000000, 1105893}, SpreadCase{42, 1, 1},
                      SpreadCase{1234567890, 3000000000U, 3855045000U},
                      // a factor above 1 on the largest request saturates
                      SpreadCase{1234567890, UINT32_MAX, UINT32_MAX}));

TEST_F(DelayTest, LargestRequestSinceResetWins)
{
    TestHandle h(kWalkable);
    h->fail_delay.delay_fn = capture_delay;
    h->fail_delay.begin_time = 1;
    pam_fail_delay(h.get(), 1000);
    pam_fail_delay(h.get(), 500);
    EXPECT_EQ(h->fail_delay.delay_usec, 1000U);
    _pam_delay_wait(h.get(), PAM_AUTH_ERR);
    EXPECT_EQ(delay_log().usec, 1075U);

    pam_fail_delay(h.get(), 500);
    pam_fail_delay(h.get(), 1000);
    EXPECT_EQ(h->fail_delay.delay_usec, 1000U);

    _pam_delay_reset(h.get());
    EXPECT_EQ(pam_fail_delay(h.get(), 0), PAM_SUCCESS);
    EXPECT_EQ(h->fail_delay.is_set, 1);
    EXPECT_EQ(h->fail_delay.delay_usec, 0U);
}

TEST_F(DelayTest, DelayFunctionIsCalledAfterSuccessToo)
{
    static int appdata;
    pam_conv conv{nullptr, &appdata};
    TestHandle h(kWalkable);
    h->conv = &conv;
    h->fail_delay.delay_fn = capture_delay;
    h->fail_delay.begin_time = 0;
    pam_fail_delay(h.get(), 2000000);
    _pam_delay_wait(h.get(), PAM_SUCCESS);
    EXPECT_EQ(delay_log().calls, 1);
    EXPECT_EQ(delay_log().status, PAM_SUCCESS);
    EXPECT_EQ(delay_log().usec, 2347378U);
    EXPECT_EQ(delay_log().appdata, &appdata);
    h->conv = nullptr;
}

TEST_F(DelayTest, DelayFunctionWithoutRequestGetsZero)
{
    TestHandle h(kWalkable);
    h->fail_delay.delay_fn = capture_delay;
    h->fail_delay.begin_time = 1700000000;
    _pam_delay_wait(h.get(), PAM_AUTH_ERR);
    EXPECT_EQ(delay_log().calls, 1);
    EXPECT_EQ(delay_log().usec, 0U);
    EXPECT_EQ(delay_log().appdata, nullptr) << "no conversation, no application data";
}

TEST_F(DelayTest, FailureSleepsForTheSpreadDelay)
{
    TestHandle h(kWalkable);
    h->fail_delay.begin_time = 99;
    pam_fail_delay(h.get(), 20000);
    const uint32_t expected = 22721;  // the spread of 20000 microseconds from start 99
    auto before = std::chrono::steady_clock::now();
    _pam_delay_wait(h.get(), PAM_AUTH_ERR);
    auto slept = std::chrono::steady_clock::now() - before;
    // Loose bounds: the wait happened, and it was not some other wait.
    EXPECT_GE(slept, std::chrono::microseconds(expected - 1000));
    EXPECT_LT(slept, std::chrono::seconds(5));
    EXPECT_EQ(h->fail_delay.is_set, 0);
}

TEST_F(DelayTest, SuccessAndUnrequestedFailureDoNotSleep)
{
    TestHandle h(kWalkable);
    h->fail_delay.begin_time = 0;
    pam_fail_delay(h.get(), 60000000);  // a minute, if it were slept
    auto before = std::chrono::steady_clock::now();
    _pam_delay_wait(h.get(), PAM_SUCCESS);
    _pam_delay_wait(h.get(), PAM_AUTH_ERR);  // the request was reset by the first wait
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(DelayTest, StartTakesTheCurrentTime)
{
    TestHandle h(kWalkable);
    int64_t before = time(nullptr);
    _pam_delay_start(h.get());
    EXPECT_GE(h->fail_delay.begin_time, before);
    EXPECT_LE(h->fail_delay.begin_time, static_cast<int64_t>(time(nullptr)));
}

TEST_F(DelayTest, RequestIsAllowedWhileAModuleRuns)
{
    TestHandle h(kWalkable);
    h->caller = CALLER_MODULE;
    EXPECT_EQ(pam_fail_delay(h.get(), 300), PAM_SUCCESS);
    EXPECT_EQ(h->fail_delay.delay_usec, 300U);
}

}  // namespace
