// The extension entry points run through real stacks: configuration files
// in the test system root, real test modules, the real dispatch and audit
// step.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <string>
#include <vector>

#include "audit_double.h"
#include "scripted_conversation.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "sysroot.h"

namespace {

// Runs whole stacks from a configuration file that start() writes before it opens the handle. The
// entry points then drive the test modules, and each test compares what they left behind: the call
// record the script module keeps in the handle's environment, the audit records, and the tokens
// and pass marker in the handle itself. Prompts are answered from a queue, so the replies must be
// queued in the order the stacks will ask. Later tests interrupt a password change and call it
// again to see where it resumes.
constexpr const char *kService = "ext-stack";
// The two pass bits pam_chauthtok adds to the caller's flags; a module tells the check pass from
// the update pass by them.
constexpr int kPrelim = PAM_PRELIM_CHECK;
constexpr int kUpdate = PAM_UPDATE_AUTHTOK;

// Audit record types: 1100 USER_AUTH, 1101 USER_ACCT, 1103 CRED_ACQ,
// 1105 USER_START, 1106 USER_END, 1108 USER_CHAUTHTOK.
constexpr int kUserAcct = 1101;

class Stack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Configuration, log and audit records live outside the fixture, so without this a test
        // would see what the previous one left.
        sysroot::clear_config();
        logcap::clear();
        auditdbl::reset();
    }
    void TearDown() override
    {
        // A test that ends the handle itself sets pamh to null, otherwise it would be ended twice.
        if (pamh != nullptr) {
            pam_end(pamh, PAM_SUCCESS);
        }
        sysroot::clear_config();
    }

    // Starts the service with this configuration; false (and a test
    // failure) when the handle could not be started.
    bool start(const std::string &config)
    {
        // The file must exist before pam_start, which loads the service's stacks.
        sysroot::write_file(std::string(PAM_CONFIG_D) + "/" + kService, config);
        int rc = pam_start(kService, "alice", &record, &pamh);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns bool. The caller asserts on the result instead.
        EXPECT_EQ(rc, PAM_SUCCESS) << logcap::dump();
        // Drops whatever was audited up to here, so the records begin with the operation under
        // test.
        auditdbl::reset();
        return rc == PAM_SUCCESS && pamh != nullptr;
    }
    std::string calls() const
    {
        // The variable is absent until a script module has run, and a std::string must not be
        // built from a null pointer.
        const char *text = pam_getenv(pamh, "PAM_SCRIPT_CALLS");
        return text != nullptr ? text : "";
    }
    // "<op> <result>" of every audit record so far, in order.
    static std::vector<std::string> audited()
    {
        std::vector<std::string> out;
        for (const auto &r : auditdbl::records()) {
            // A passed account check reads "1101 PAM:accounting grantors=pam_script 1". The last
            // number is 1 for success and 0 for failure.
            out.push_back(std::to_string(r.type) + " " + r.op + " " + std::to_string(r.result));
        }
        return out;
    }

    // The latest of them, empty when there is none.
    static std::string last_audited()
    {
        std::vector<std::string> all = audited();
        return all.empty() ? std::string() : all.back();
    }

    ScriptedConversation script;
    pam_conv record = script.record();
    pam_handle_t *pamh = nullptr;
};

using Records = std::vector<std::string>;

TEST_F(Stack, LoginProgramFlowRunsEveryStackInTurn)
{
    // The two password lines work together. The first asks for the current and the new password,
    // and the second, with use_first_pass and use_authtok, takes both from the handle. That is why
    // the whole flow needs only five conversation calls.
    ASSERT_TRUE(start("auth     required pam_tokens.so password=old-pw info=Welcome\n"
                      "account  required pam_script.so name=acct\n"
                      "session  required pam_script.so name=sess\n"
                      "password required pam_tokens.so password=old-pw new\n"
                      "password required pam_tokens.so password=old-pw new use_first_pass "
                      "use_authtok\n"));
    script.script(ScriptedConversation::Reply{});  // the welcome line
    script.answer("old-pw");                       // Password:
    // The password typed at authentication is not reused for the change, so it is asked for again.
    script.answer("old-pw");                       // Current password:
    script.answer("new-pw");                       // New password:
    script.answer("new-pw");                       // Retype new password:

    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(pam_acct_mgmt(pamh, 0), PAM_SUCCESS);
    // The configuration has no line of its own for credentials: setcred runs the auth stack, so
    // its audit record names pam_tokens as the grantor.
    EXPECT_EQ(pam_setcred(pamh, PAM_ESTABLISH_CRED), PAM_SUCCESS);
    EXPECT_EQ(pam_open_session(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(pam_close_session(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_SUCCESS) << logcap::dump();

    ASSERT_EQ(script.calls(), 5);
    EXPECT_EQ(script.shown(0).style, PAM_TEXT_INFO);
    EXPECT_STREQ(script.shown(1).text, "Password: ");
    EXPECT_STREQ(script.shown(2).text, "Current password: ");
    EXPECT_STREQ(script.shown(3).text, "New password: ");
    EXPECT_STREQ(script.shown(4).text, "Retype new password: ");
    const char *changed = pam_getenv(pamh, "PAM_TOKENS_NEW");
    EXPECT_STREQ(changed, "new-pw");
    // Each entry is the line's name, the operation and the flags. The pam_tokens lines do not
    // appear, since they add nothing to this record.
    EXPECT_EQ(calls(), "acct:acct:0,sess:open:0,sess:close:0");
    // Both tokens were dropped when the change completed.
    EXPECT_EQ(pamh->authtok, nullptr);
    EXPECT_EQ(pamh->oldauthtok, nullptr);
    // One record per operation, even for the password change with its two passes. Its grantors
    // list pam_tokens twice because both lines granted.
    EXPECT_EQ(audited(), (Records{
                             "1100 PAM:authentication grantors=pam_tokens 1",
                             "1101 PAM:accounting grantors=pam_script 1",
                             "1103 PAM:setcred grantors=pam_tokens 1",
                             "1105 PAM:session_open grantors=pam_script 1",
                             "1106 PAM:session_close grantors=pam_script 1",
                             "1108 PAM:chauthtok grantors=pam_tokens,pam_tokens 1",
                         }));
    for (const auto &r : auditdbl::records()) {
        EXPECT_EQ(r.acct, "alice");
    }
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
    // Keeps TearDown from ending the handle a second time.
    pamh = nullptr;
    EXPECT_EQ(auditdbl::records().size(), 6U);  // no closing record
}

TEST_F(Stack, CloseSessionReplaysWhatTheOpenRecorded)
{
    // The first line fails to open and is ignored for it; at close it
    // succeeds, but its action is still chosen by the recorded failure, so
    // it grants nothing.
    ASSERT_TRUE(start("session [success=ok session_err=ignore default=bad] pam_script.so name=s1 "
                      "open=session_err close=success\n"
                      "session required pam_script.so name=s2\n"));
    EXPECT_EQ(pam_open_session(pamh, PAM_SILENT), PAM_SUCCESS);
    EXPECT_EQ(pam_close_session(pamh, 0), PAM_SUCCESS);
    // 32768 is PAM_SILENT, given to the open only; the close entries show 0, so each call passes
    // on its own flags.
    EXPECT_EQ(calls(), "s1:open:32768,s2:open:32768,s1:close:0,s2:close:0");
    // Both lines use the same module, so a grant from s1 would show as "pam_script,pam_script".
    // The single name in each record is s2.
    EXPECT_EQ(audited(), (Records{
                             "1105 PAM:session_open grantors=pam_script 1",
                             "1106 PAM:session_close grantors=pam_script 1",
                         }));
}

TEST_F(Stack, CloseSessionReturnsItsOwnFailure)
{
    ASSERT_TRUE(start("session required pam_script.so name=s1 close=session_err\n"));
    EXPECT_EQ(pam_open_session(pamh, 0), PAM_SUCCESS);
    // The recorded open success picks the action, but the status is the
    // close's own result.
    EXPECT_EQ(pam_close_session(pamh, 0), PAM_SESSION_ERR);
    // A failed operation names no grantor: the list is a question mark and the result is 0.
    EXPECT_EQ(last_audited(), "1106 PAM:session_close grantors=? 0");
}

// Account management under each control word: a first line with the
// control and result given, then a required line named "tail".
struct AccountCase {
    const char *name;
    const char *control;
    // The word given to the first line as its acct= option, which sets what that module returns.
    const char *result;
    int expected;
    // Whether the control lets the walk go on to the second line after the first one's result.
    bool tail_runs;
};

void PrintTo(const AccountCase &c, std::ostream *os) { *os << c.name; }

class AccountControls : public Stack, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountControls, ResultFollowsTheControl)
{
    const AccountCase &c = GetParam();
    // For the row SufficientSuccessStops the first line becomes "account sufficient pam_script.so
    // name=first acct=success". The tail line has no acct= option and succeeds whenever it is
    // reached.
    ASSERT_TRUE(start(std::string("account ") + c.control + " pam_script.so name=first acct=" +
                      c.result + "\naccount required pam_script.so name=tail\n"));
    EXPECT_EQ(pam_acct_mgmt(pamh, 0), c.expected) << logcap::dump();
    EXPECT_EQ(calls(), c.tail_runs ? "first:acct:0,tail:acct:0" : "first:acct:0");
    // One record whether one line ran or two, and its result follows the status of the whole
    // stack.
    ASSERT_EQ(auditdbl::records().size(), 1U);
    EXPECT_EQ(auditdbl::records()[0].type, kUserAcct);
    EXPECT_EQ(auditdbl::records()[0].result, c.expected == PAM_SUCCESS ? 1 : 0);
}

// A required failure is kept while the walk goes on; a requisite one ends it at once. A sufficient
// success ends the walk, but a sufficient failure is ignored, so the tail's success decides. Under
// optional, perm_denied is ignored while new_authtok_reqd counts, and the tail's later success
// does not replace it. The bracketed form shows die stopping the walk like requisite.
INSTANTIATE_TEST_SUITE_P(
    Extensions, AccountControls,
    ::testing::Values(
        AccountCase{"RequiredSuccess", "required", "success", PAM_SUCCESS, true},
        AccountCase{"RequiredExpired", "required", "acct_expired", PAM_ACCT_EXPIRED, true},
        AccountCase{"RequisiteExpiredStops", "requisite", "acct_expired", PAM_ACCT_EXPIRED, false},
        AccountCase{"SufficientSuccessStops", "sufficient", "success", PAM_SUCCESS, false},
        AccountCase{"SufficientFailureFallsThrough", "sufficient", "acct_expired", PAM_SUCCESS,
                    true},
        AccountCase{"OptionalNewTokenRequired", "optional", "new_authtok_reqd",
                    PAM_NEW_AUTHTOK_REQD, true},
        AccountCase{"OptionalFailureIgnored", "optional", "perm_denied", PAM_SUCCESS, true},
        AccountCase{"BracketDieStops", "[success=ok default=die]", "user_unknown",
                    PAM_USER_UNKNOWN, false}),
    [](const ::testing::TestParamInfo<AccountCase> &param) {
        return std::string(param.param.name);
    });

// One entry of the call record: a pam_script line's token-change call.
std::string pass_calls(const char *name, int flags)
{
    // pass_calls("p1", 5) gives "p1:chauthtok:5", the form the script module writes.
    return std::string(name) + ":chauthtok:" + std::to_string(flags);
}

TEST_F(Stack, ChangeRunsTheCheckPassThenTheUpdatePass)
{
    ASSERT_TRUE(start("password required pam_script.so name=p1\n"
                      "password required pam_script.so name=p2\n"));
    EXPECT_EQ(pam_chauthtok(pamh, PAM_CHANGE_EXPIRED_AUTHTOK), PAM_SUCCESS);
    const int flags = PAM_CHANGE_EXPIRED_AUTHTOK;
    // Both lines are checked before either one updates. The caller's own flag reaches each call in
    // both passes, with the pass bit added.
    EXPECT_EQ(calls(), pass_calls("p1", flags | kPrelim) + "," + pass_calls("p2", flags | kPrelim) +
                           "," + pass_calls("p1", flags | kUpdate) + "," +
                           pass_calls("p2", flags | kUpdate));
    // The successful check pass writes no record; the update pass does.
    EXPECT_EQ(audited(), (Records{"1108 PAM:chauthtok grantors=pam_script,pam_script 1"}));
    // Zero means that no change is waiting to be resumed.
    EXPECT_EQ(pamh->chauthtok_pass, 0);
}

TEST_F(Stack, FailedCheckPassUpdatesNothing)
{
    ASSERT_TRUE(start("password required pam_script.so name=p1 set_token=typed\n"
                      "password required pam_script.so name=p2 chauthtok=try_again\n"));
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_TRY_AGAIN);
    // The check pass reaches p2, whose failure ends the change: no entry carries the update bit.
    EXPECT_EQ(calls(), pass_calls("p1", kPrelim) + "," + pass_calls("p2", kPrelim));
    EXPECT_EQ(audited(), (Records{"1108 PAM:chauthtok grantors=? 0"}));
    // p1 had stored a token during the check pass, so a null here shows that the failure cleared
    // it.
    EXPECT_EQ(pamh->authtok, nullptr);
    EXPECT_EQ(pamh->chauthtok_pass, 0);
}

TEST_F(Stack, FailedUpdatePassIsReturnedAndTokensDropped)
{
    ASSERT_TRUE(start("password required pam_tokens.so password=old-pw new update=22\n"));
    // These three answers are enough to collect both tokens, so the failure comes from the update
    // setting on the line and not from the prompts.
    script.answer("old-pw");
    script.answer("new-pw");
    script.answer("new-pw");
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_AUTHTOK_LOCK_BUSY);
    EXPECT_EQ(audited(), (Records{"1108 PAM:chauthtok grantors=? 0"}));
    EXPECT_EQ(pamh->authtok, nullptr);
    EXPECT_EQ(pamh->oldauthtok, nullptr);
}

TEST_F(Stack, MismatchedNewTokenFailsTheUpdatePass)
{
    ASSERT_TRUE(start("password required pam_tokens.so password=old-pw new\n"));
    script.answer("old-pw");
    script.answer("new-pw");
    // Differs from the first entry in its last letter only.
    script.answer("new-pq");
    // The fourth reply is for the error text the user is shown after the mismatch.
    script.script(ScriptedConversation::Reply{});
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_TRY_AGAIN);
    ASSERT_EQ(script.calls(), 4);
    EXPECT_STREQ(script.shown(3).text, "Sorry, passwords do not match.");
    // The module sets this variable when a change goes through, as in the login flow above, so its
    // absence shows that no new password was taken.
    EXPECT_EQ(pam_getenv(pamh, "PAM_TOKENS_NEW"), nullptr);
}

TEST_F(Stack, IncompleteCheckPassResumesTheCheckPass)
{
    ASSERT_TRUE(start("password required pam_script.so name=p1 set_token=kept\n"
                      "password required pam_script.so name=p2 incomplete_once\n"
                      "password required pam_script.so name=p3\n"));
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_INCOMPLETE);
    EXPECT_EQ(calls(), pass_calls("p1", kPrelim) + "," + pass_calls("p2", kPrelim));
    EXPECT_STREQ(pamh->authtok, "kept");  // an interrupted change keeps its tokens
    // Remembers which pass was interrupted, so the next pam_chauthtok knows where to go on.
    EXPECT_EQ(pamh->chauthtok_pass, PAM_PRELIM_CHECK);

    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_SUCCESS);
    // Seven calls in all. The second pam_chauthtok starts again at p2, the line that stopped, so
    // p2 is checked twice and p1 only once. It then finishes the check pass with p3 and runs the
    // whole update pass.
    EXPECT_EQ(calls(), pass_calls("p1", kPrelim) + "," + pass_calls("p2", kPrelim) + "," +
                           pass_calls("p2", kPrelim) + "," + pass_calls("p3", kPrelim) + "," +
                           pass_calls("p1", kUpdate) + "," + pass_calls("p2", kUpdate) + "," +
                           pass_calls("p3", kUpdate));
    // Like every stopped stack, the interruption is audited as a failure.
    EXPECT_EQ(audited(),
              (Records{"1108 PAM:chauthtok grantors=? 0",
                       "1108 PAM:chauthtok grantors=pam_script,pam_script,pam_script 1"}));
    // The token survived the interruption and is dropped only now that the change is complete.
    EXPECT_EQ(pamh->authtok, nullptr);
}

TEST_F(Stack, IncompleteUpdatePassResumesTheUpdatePassWithoutCheckingAgain)
{
    // pam_tokens stops the update pass between p1 and p3. It writes nothing to the call record, so
    // the interruption shows there only as the missing update of p3.
    ASSERT_TRUE(start("password required pam_script.so name=p1\n"
                      "password required pam_tokens.so incomplete_update_once\n"
                      "password required pam_script.so name=p3 set_token=kept\n"));
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_INCOMPLETE);
    EXPECT_EQ(calls(), pass_calls("p1", kPrelim) + "," + pass_calls("p3", kPrelim) + "," +
                           pass_calls("p1", kUpdate));
    EXPECT_EQ(pamh->chauthtok_pass, PAM_UPDATE_AUTHTOK);
    // p3 stored this token in the check pass, and it must still be there when the update pass
    // resumes.
    EXPECT_STREQ(pamh->authtok, "kept");

    // Another operation meanwhile is refused and leaves the change waiting.
    EXPECT_EQ(pam_acct_mgmt(pamh, 0), PAM_ABORT);

    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_SUCCESS);
    // Only the update of p3 is new. Neither the check pass nor the update of p1 runs again, since
    // repeating either could ask the user twice or apply a change twice.
    EXPECT_EQ(calls(), pass_calls("p1", kPrelim) + "," + pass_calls("p3", kPrelim) + "," +
                           pass_calls("p1", kUpdate) + "," + pass_calls("p3", kUpdate));
    EXPECT_EQ(pamh->chauthtok_pass, 0);
    EXPECT_EQ(pamh->authtok, nullptr);
    // The grant p1 gave before the interruption is kept and listed with those given after it.
    EXPECT_EQ(last_audited(), "1108 PAM:chauthtok grantors=pam_script,pam_tokens,pam_script 1");
}

}  // namespace
