// The authentication entry points: who may call them, the tokens dropped
// around the walk, the delay after it, and what an interrupted walk keeps.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>

#include "audit_double.h"
#include "log_capture.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

// What a module saw of the handle while it ran.
struct Seen {
    // Both token flags are taken while the module runs, so they show the state between the drop
    // before the walk and the one after it.
    bool authtok_set;
    bool oldauthtok_set;
    int inner_authenticate;
    int inner_setcred;
};

// Module functions are plain function pointers without a context argument, so they report through
// this global. SetUp clears it before each test.
Seen g_seen;

// Looks at the handle first and only then hands over to scripted_module, so what it stores is the
// state the walk began with. The scripted result becomes its own result.
int observing_module(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    g_seen.authtok_set = pamh->authtok != nullptr;
    g_seen.oldauthtok_set = pamh->oldauthtok != nullptr;
    return scripted_module(pamh, flags, argc, argv);
}

// The audit double, the captured log, the call log and the delay log all outlive a test, so each
// test starts by emptying them. Otherwise counts such as "one record" would include an earlier
// test's calls.
class AuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auditdbl::reset();
        logcap::clear();
        reset_calls();
        delay_log() = {};
        g_seen = {};
    }
};

TEST_F(AuthTest, CallsFromInsideAModuleAreRefusedAndChangeNothing)
{
    Line reentrant = mod("a", required, PAM_SUCCESS);
    // Captureless, because a Line holds a bare function pointer. It returns success whatever the
    // inner calls gave, so the outer result shows that the refusals did not leak into it.
    reentrant.func = [](pam_handle_t *pamh, int, int, const char **) {
        g_seen.inner_authenticate = pam_authenticate(pamh, 0);
        g_seen.inner_setcred = pam_setcred(pamh, 0);
        return PAM_SUCCESS;
    };
    Stack stack({reentrant});
    TestHandle h(kWalkable);
    use(h, stack);
    // With a delay function set, the wait is recorded in delay_log() instead of being slept
    // through.
    h->fail_delay.delay_fn = capture_delay;
    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_SUCCESS);
    EXPECT_EQ(g_seen.inner_authenticate, PAM_SYSTEM_ERR);
    EXPECT_EQ(g_seen.inner_setcred, PAM_SYSTEM_ERR);
    EXPECT_EQ(delay_log().calls, 1) << "only the outer call waits";
    EXPECT_EQ(auditdbl::records().size(), 1U) << "refused calls reach no audit step";
    EXPECT_EQ(logcap::count(), 0U) << logcap::dump();
}

TEST_F(AuthTest, AuthenticateDropsTokensBeforeAndAfterTheWalk)
{
    Line line = mod("a", required, PAM_SUCCESS);
    line.func = observing_module;
    Stack stack({line});
    TestHandle h(kWalkable);
    use(h, stack);
    h->authtok = strdup("left over");
    h->oldauthtok = strdup("older");
    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_SUCCESS);
    EXPECT_FALSE(g_seen.authtok_set);
    EXPECT_FALSE(g_seen.oldauthtok_set);
    EXPECT_EQ(h->authtok, nullptr);
    EXPECT_EQ(h->oldauthtok, nullptr);
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
}

TEST_F(AuthTest, FailureWaitsWithItsStatusAndSuccessIsReportedToo)
{
    // The script gives one result for each call in turn: 7 (PAM_AUTH_ERR) for the first
    // authentication, 0 for the second.
    Line line = mod("a", required, "7,0");
    line.func = [](pam_handle_t *pamh, int flags, int argc, const char **argv) {
        pam_fail_delay(pamh, 1000);
        return scripted_module(pamh, flags, argc, argv);
    };
    Stack stack({line});
    TestHandle h(kWalkable);
    use(h, stack);
    h->fail_delay.delay_fn = capture_delay;

    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_AUTH_ERR);
    EXPECT_EQ(delay_log().calls, 1);
    EXPECT_EQ(delay_log().status, PAM_AUTH_ERR);
    // The request of 1000 microseconds is spread by up to half either way, so only the range 500
    // to 1499 can be checked. The start time is not fixed here.
    EXPECT_GE(delay_log().usec, 500U);
    EXPECT_LT(delay_log().usec, 1500U);
    EXPECT_EQ(h->fail_delay.is_set, 0);

    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_SUCCESS);
    EXPECT_EQ(delay_log().calls, 2);
    EXPECT_EQ(delay_log().status, PAM_SUCCESS);
}

TEST_F(AuthTest, IncompleteCallKeepsTokensTimerAndRequests)
{
    // Two calls are scripted: 31 (PAM_INCOMPLETE) interrupts the first, and 7 (PAM_AUTH_ERR) ends
    // the resumed one.
    Line line = mod("a", required, "31,7");
    line.func = [](pam_handle_t *pamh, int flags, int argc, const char **argv) {
        g_seen.authtok_set = pamh->authtok != nullptr;
        // True only in the first run, since scripted_module has counted no call yet. The token and
        // the delay seen in the second run must therefore have survived the interruption.
        if (call_log().count == 0) {
            // Stands for a module that stored the typed token.
            pamh->authtok = strdup("typed");
            pam_fail_delay(pamh, 1000000);
        }
        return scripted_module(pamh, flags, argc, argv);
    };
    Stack stack({line});
    TestHandle h(kWalkable);
    use(h, stack);
    h->fail_delay.delay_fn = capture_delay;

    ASSERT_EQ(pam_authenticate(h.get(), 0), PAM_INCOMPLETE);
    EXPECT_EQ(delay_log().calls, 0) << "no wait after an interrupted call";
    ASSERT_NE(h->authtok, nullptr);
    EXPECT_STREQ(h->authtok, "typed");

    // A resumed call must not restart the timer: the spread then follows
    // this start, 1 (factor 1.0759...).
    h->fail_delay.begin_time = 1;
    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_AUTH_ERR);
    EXPECT_TRUE(g_seen.authtok_set) << "the resumed module found the token";
    EXPECT_EQ(delay_log().calls, 1);
    // The exact value proves two things at once: the 1000000 asked for in the first run was kept,
    // and the start time 1 was not overwritten.
    EXPECT_EQ(delay_log().usec, 1075907U);
    EXPECT_EQ(h->authtok, nullptr);
}

TEST_F(AuthTest, SetcredDefaultsToEstablishAndPassesOtherFlags)
{
    Stack stack({mod("a", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    h->fail_delay.delay_fn = capture_delay;
    h->authtok = strdup("kept");

    EXPECT_EQ(pam_setcred(h.get(), 0), PAM_SUCCESS);
    EXPECT_EQ(call_log().last_flags, PAM_ESTABLISH_CRED);
    EXPECT_EQ(pam_setcred(h.get(), PAM_DELETE_CRED | PAM_SILENT), PAM_SUCCESS);
    EXPECT_EQ(call_log().last_flags, PAM_DELETE_CRED | PAM_SILENT);

    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    // The record type follows the flag: the defaulted establish call gives 1103, the delete call
    // 1104.
    EXPECT_EQ(records[0].type, 1103);
    EXPECT_EQ(records[1].type, 1104);
    EXPECT_EQ(delay_log().calls, 0) << "set credentials never waits";
    EXPECT_STREQ(h->authtok, "kept") << "nor drops tokens";
}

TEST_F(AuthTest, ModuleDecisionPassesThroughWhenKernelLacksAudit)
{
    // PAM_MAXTRIES is neither success nor the usual failure, so a result put in its place by the
    // audit step would show.
    Stack stack({mod("a", required, PAM_MAXTRIES)});
    TestHandle h(kWalkable);
    use(h, stack);
    auditdbl::script_open(-1, EPROTONOSUPPORT);
    EXPECT_EQ(pam_authenticate(h.get(), 0), PAM_MAXTRIES);
    EXPECT_TRUE(auditdbl::records().empty());
    EXPECT_FALSE(logcap::contains("audit")) << logcap::dump();
}

}  // namespace
