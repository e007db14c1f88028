// The dispatch engine end to end: configuration files read by the real
// reader, real modules loaded through the loader (tests/modules), and what
// they log while the walk names them on the handle.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audit_double.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

// Facility and severity ORed into one value, the form in which logcap::has is asked for a message.
constexpr int kErr = LOG_AUTHPRIV | LOG_ERR;

class DispatchModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The audit and log captures are reached through namespaces, not through the fixture, so
        // they are emptied here. Without this, a check such as records.size() == 1 would also
        // count what an earlier test left.
        auditdbl::reset();
        logcap::clear();
    }

    // The message a module writes with log=<text> during `word` of svc.
    static bool module_logged(const char *module, const char *word, const std::string &text)
    {
        // Builds the whole expected line: module pam_script, word auth and text first give
        // "pam_script(svc:auth): first". The module and function names in it thus also prove what
        // the handle named while the module ran.
        return logcap::has(kErr, std::string(module) + "(svc:" + word + "): " + text);
    }

    // gtest builds a new fixture object for each test, so the files written for one test do not
    // reach the next.
    sysroot::TempDir confdir_;
};

// The first line succeeds, then the sufficient line succeeds and ends the walk with the success
// gathered so far. The third line would fail the stack with auth_err, so both the result and the
// missing "never" show that it was not reached.
TEST_F(DispatchModules, SufficientModuleEndsTheStackAndGrants)
{
    confdir_.write("svc", "auth required pam_script.so auth=success log=first\n"
                          "auth sufficient pam_authonly.so\n"
                          "auth required pam_script.so auth=auth_err log=never\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_TRUE(module_logged("pam_script", "auth", "first")) << logcap::dump();
    EXPECT_FALSE(logcap::contains("never")) << logcap::dump();
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    // The grantors appear in stack order, and the line behind the sufficient one is absent because
    // it took no part.
    EXPECT_EQ(records[0].op, "PAM:authentication grantors=pam_script,pam_authonly");
    // The module name is set on the handle just for the walk. Afterwards it must be null again and
    // the caller must be the application, since later calls are judged by that field.
    EXPECT_EQ(h.get()->module_name, nullptr);
    EXPECT_EQ(h.get()->caller, CALLER_APPLICATION);
}

// The sufficient success ends "inner" before its failing second line, then the walk goes on with
// the line after the substack in svc. If the end reached the outer stack, "after" would not be
// logged; if it did not end the inner one, auth_err would fail the result.
TEST_F(DispatchModules, DoneInsideSubstackEndsOnlyTheSubstack)
{
    confdir_.write("inner", "auth sufficient pam_script.so auth=success log=inner-done\n"
                            "auth required pam_script.so auth=auth_err log=inner-skipped\n");
    confdir_.write("svc", "auth substack inner\n"
                          "auth required pam_script.so auth=success log=after\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_TRUE(module_logged("pam_script", "auth", "inner-done")) << logcap::dump();
    EXPECT_TRUE(module_logged("pam_script", "auth", "after")) << logcap::dump();
    EXPECT_FALSE(logcap::contains("inner-skipped")) << logcap::dump();
}

TEST_F(DispatchModules, BracketedJumpSkipsLinesAndBrokenJumpIsLogged)
{
    confdir_.write("svc", "auth [success=1 default=bad] pam_script.so auth=success\n"
                          "auth required pam_script.so auth=auth_err log=jumped-over\n"
                          "auth required pam_script.so auth=success log=landed\n"
                          "auth [success=1 default=bad] pam_script.so auth=success log=last\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    EXPECT_FALSE(logcap::contains("jumped-over")) << logcap::dump();
    EXPECT_TRUE(module_logged("pam_script", "auth", "landed")) << logcap::dump();
    // The last module still logs its text, because a jump is worked out from the result and so can
    // fail only after the module has run.
    EXPECT_TRUE(module_logged("pam_script", "auth", "last")) << logcap::dump();
    EXPECT_TRUE(logcap::has(kErr, "pam bad jump in stack")) << logcap::dump();
}

TEST_F(DispatchModules, SetcredReplaysAuthenticateButReturnsItsOwnResult)
{
    confdir_.write("svc", "auth required pam_script.so auth=success setcred=cred_err log=one\n"
                          "auth optional pam_script.so auth=auth_err setcred=success\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(_pam_dispatch(h.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED), PAM_CRED_ERR);
    EXPECT_TRUE(module_logged("pam_script", "setcred", "one")) << logcap::dump();
    auto records = auditdbl::records();
    // Index 0 is the authentication and index 1 the setcred. The second names "?" as grantor
    // because a stack that failed was granted by nobody.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].type, 1103);
    EXPECT_EQ(records[1].op, "PAM:setcred grantors=?");
}

// Two ways for a required line to have no function to call: the module file cannot be loaded, or
// it loads but lacks the function for this operation. Both end in PAM_MODULE_UNKNOWN.
TEST_F(DispatchModules, MissingModuleAndMissingSymbolFailTheirLines)
{
    confdir_.write("svc", "auth required pam_does_not_exist.so\n"
                          "auth required pam_script.so auth=success\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});
    // The second line succeeds, but a required failure before it has already settled the result.
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_MODULE_UNKNOWN);

    // pam_authonly has no setcred function: its setcred handler has none.
    confdir_.write("svc", "auth required pam_authonly.so\n");
    TestHandle other({.service = "svc", .confdir = confdir_.path().c_str()});
    // The same line passes here and fails at setcred below, so a missing function counts against
    // the operation that needs it and not against the module as a whole.
    EXPECT_EQ(_pam_dispatch(other.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(_pam_dispatch(other.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED),
              PAM_MODULE_UNKNOWN);
}

TEST_F(DispatchModules, UnusableLineDeniesWhileTheRestStillRuns)
{
    // A substack whose file is missing leaves a must-fail handler behind.
    confdir_.write("svc", "auth substack nosuchfile\n"
                          "auth required pam_script.so auth=success log=still-runs\n");
    TestHandle h({.service = "svc", .confdir = confdir_.path().c_str()});
    // The success of the second line cannot lift the denial, and the log check below shows that
    // the denial does not cut the stack short either.
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    EXPECT_TRUE(module_logged("pam_script", "auth", "still-runs")) << logcap::dump();
}

}  // namespace

namespace {

// Through the application interface: start, items, authenticate, end.
class ApplicationRoad : public DispatchModules {
protected:
    // Writes the configuration before starting the handle for it. The caller owns the handle and
    // must pass it to pam_end. gtest's ASSERT macros need a void function, so a failed start is
    // noted with EXPECT and the tests check the result for null themselves.
    pam_handle_t *start(const char *config)
    {
        confdir_.write("svc", config);
        pam_handle_t *pamh = nullptr;
        EXPECT_EQ(pam_start_confdir("svc", "alice", &conv_, confdir_.path().c_str(), &pamh),
                  PAM_SUCCESS);
        return pamh;
    }

    // The library takes a plain function pointer for PAM_DELAY_FN, so this is static and leaves
    // what it was told in static members.
    static void note_delay(int status, unsigned int usec, void *)
    {
        last_delay_status = status;
        last_delay = usec;
        ++delay_calls;
    }

    // No PAM status is negative, so -1 cannot be mistaken for a delivered status, while 0 would
    // read as PAM_SUCCESS.
    static inline int last_delay_status = -1;
    static inline unsigned int last_delay = 0;
    static inline int delay_calls = 0;
    // The conversation function is null, so the stacks of these tests must not contain a module
    // that prompts.
    pam_conv conv_{nullptr, nullptr};
};

// Module b returns PAM_INCOMPLETE once. The handle remembers where it stopped, refuses another
// function meanwhile, and a second pam_authenticate goes on from b.
TEST_F(ApplicationRoad, InterruptedAuthenticationResumesAtTheSameModule)
{
    pam_handle_t *pamh = start("auth required pam_script.so name=a\n"
                               "auth required pam_script.so name=b incomplete_once\n"
                               "auth required pam_script.so name=c\n");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_INCOMPLETE);
    EXPECT_EQ(pam_setcred(pamh, 0), PAM_ABORT) << "another function may not cut in";
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS);
    const char *calls = pam_getenv(pamh, "PAM_SCRIPT_CALLS");
    ASSERT_NE(calls, nullptr);
    // b stands twice, once for the interrupted call and once for the resumed one. a stands once,
    // so the walk did not start over.
    EXPECT_STREQ(calls, "a:auth:0,b:auth:0,b:auth:0,c:auth:0");
    EXPECT_TRUE(logcap::has(kErr, "pam application failed to re-exec stack [1:2]"))
        << logcap::dump();
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 3U) << "no closing record after operations";
    // The final record also names the grant of a, made before the interruption, so the results
    // gathered by then survive the pause.
    EXPECT_EQ(records[2].op, "PAM:authentication grantors=pam_script,pam_script,pam_script");
    EXPECT_EQ(records[2].acct, "alice");
}

// The module leaves a token on the handle and then fails. It must be dropped on the failure path
// too, or the secret would stay readable until the handle is ended.
TEST_F(ApplicationRoad, TokensSetByModulesAreGoneAfterAuthentication)
{
    pam_handle_t *pamh = start("auth required pam_script.so set_token=hunter2 auth=auth_err\n");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_AUTH_ERR);
    EXPECT_EQ(pamh->authtok, nullptr);
    EXPECT_EQ(pam_end(pamh, PAM_AUTH_ERR), PAM_SUCCESS);
}

// Two modules ask for a delay, 2000000 and 1000 microseconds, but the application's function is
// called once, with the status of the whole stack.
TEST_F(ApplicationRoad, ModuleDelayRequestReachesTheDelayFunction)
{
    pam_handle_t *pamh = start("auth required pam_script.so delay=2000000 auth=auth_err\n"
                               "auth required pam_script.so delay=1000\n");
    ASSERT_NE(pamh, nullptr);
    ASSERT_EQ(pam_set_item(pamh, PAM_DELAY_FN, reinterpret_cast<const void *>(&note_delay)),
              PAM_SUCCESS);
    // The counter is static and outlives the fixture object, so it is set back before it is used.
    delay_calls = 0;
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_AUTH_ERR);
    EXPECT_EQ(delay_calls, 1);
    EXPECT_EQ(last_delay_status, PAM_AUTH_ERR);
    // The delay is varied at random around the longest request, so a range is checked: 2000000
    // less or plus half gives 1000000 to 3000000. The shorter request of 1000 would fall far below
    // it.
    EXPECT_GE(last_delay, 1000000U);
    EXPECT_LT(last_delay, 3000000U);
    EXPECT_EQ(pam_end(pamh, PAM_AUTH_ERR), PAM_SUCCESS);
}

// The service file exists but holds an account line alone. Authentication then has nothing to run,
// which must deny and not pass as an empty success.
TEST_F(ApplicationRoad, ServiceWithoutLinesForTheFunctionIsNamed)
{
    pam_handle_t *pamh = start("account required pam_script.so\n");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(kErr, "pam no modules loaded for `svc' service")) << logcap::dump();
    EXPECT_EQ(pam_end(pamh, PAM_PERM_DENIED), PAM_SUCCESS);
}

// Ending a handle on which no operation ran writes a closing record. Its account is "?" although
// the handle was started for alice, as no operation ever established that name.
TEST_F(ApplicationRoad, HandleEndedWithoutOperationWritesBadIdent)
{
    pam_handle_t *pamh = start("auth required pam_script.so\n");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].op, "PAM:bad_ident grantors=?");
    EXPECT_EQ(records[0].acct, "?");
}

}  // namespace
