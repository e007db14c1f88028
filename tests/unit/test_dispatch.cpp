// The dispatch engine on hand-built stacks: how each action folds module
// results into the operation's result, which handlers are marked as
// grantors, what the audit record says, and how an interrupted walk is
// saved and resumed.
#include <gtest/gtest.h>
#include <syslog.h>

#include <ostream>
#include <string>
#include <vector>

#include "audit_double.h"
#include "log_capture.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

// Every log check in this file expects this facility and priority, so a message at another level
// does not satisfy it.
constexpr int kErr = LOG_AUTHPRIV | LOG_ERR;

// Each table gives every result the same action, so a case can pair an action with a result that
// the usual control words treat differently. With bad_all, for instance, even PAM_SUCCESS counts
// as bad.
const ActionTable ok_all = action_table(ACTION_OK);
const ActionTable bad_all = action_table(ACTION_BAD);
const ActionTable reset_all = action_table(ACTION_RESET);
const ActionTable ignore_all = action_table(ACTION_IGNORE);
const ActionTable undef_all = action_table(ACTION_UNDEF);

// "success=<n> default=bad"
ActionTable jump_on_success(int32_t n)
{
    // A positive action is the number of following lines to skip. With n = 1 on the first of three
    // lines, success skips the second and the walk goes on at the third; any other result is bad.
    return action_table(ACTION_BAD, {{PAM_SUCCESS, n}});
}

// One walk and all it must leave behind. The expected result also decides what the audit record
// must say, so a case needs no separate audit fields.
struct Case {
    const char *name;
    std::vector<Line> lines;
    int expected;
    // Names are separated by spaces here and by commas in marked. An empty string means none; a
    // null pointer is not allowed, because the test reads the first character.
    const char *called;  // modules called, in order
    const char *marked;  // handlers marked as grantors, in chain order
};

// GoogleTest prints the parameter of a failing case through this operator; without it the report
// would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

// The grantors part the audit record must carry for this outcome.
std::string expected_operation(const char *word, int result, const std::string &marked)
{
    // Marks alone do not make grantors: the operation must have succeeded too.
    // ResetAtLevelZeroAloneGivesDenial leaves a marked but ends in PAM_PERM_DENIED, so its record
    // must say grantors=? and not grantors=a.
    std::string grantors = (result == PAM_SUCCESS && !marked.empty()) ? marked : "?";
    return std::string("PAM:") + word + " grantors=" + grantors;
}

// Both parameterized fixtures below derive from this one, so their cases start from the same clean
// state as the plain tests.
class DispatchTest : public ::testing::Test {
protected:
    // Audit records, captured log lines and the call log live outside the fixture and would carry
    // over from one test to the next. The exact record counts and call lists below hold only
    // because all three are emptied here.
    void SetUp() override
    {
        auditdbl::reset();
        logcap::clear();
        reset_calls();
    }
};

// ---- authenticate: every action in record mode ------------------------------

class RecordModeWalk : public DispatchTest, public ::testing::WithParamInterface<Case> {};

// Each case is a single authenticate on a fresh handle, so no results are recorded yet and each
// module's own result chooses its action.
TEST_P(RecordModeWalk, FoldsResultsMarksGrantorsAndAudits)
{
    const Case &c = GetParam();
    // The stack is declared before the handle and is therefore destroyed after it, so the chains
    // outlive the handle that points to them.
    Stack stack(c.lines);
    TestHandle h(kWalkable);
    use(h, stack);

    int result = _pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE);

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(calls(), c.called);
    // Marks are compared whatever the result, since a walk that ends in denial can still leave
    // marks from modules that succeeded earlier.
    EXPECT_EQ(Stack::marked(stack.auth()), c.marked);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    // The record type follows the function asked for: authenticate gives 1100 here, while tests
    // further down expect 1101 for account management and 1108 for a token change.
    EXPECT_EQ(records[0].type, 1100);
    EXPECT_EQ(records[0].op, expected_operation("authentication", c.expected, c.marked));
    EXPECT_EQ(records[0].result, c.expected == PAM_SUCCESS ? 1 : 0);
    // A finished walk must hand the handle back: the application is the caller again, no walk is
    // saved (choice 0) and no module is named. A leftover choice would make the next call look
    // like a resume.
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
    EXPECT_EQ(h->resume_state.choice, 0);
    EXPECT_EQ(h->module_name, nullptr);
    EXPECT_FALSE(call_log().argv_mismatch);
    // While a module runs, the handle must name a module as the caller; that is what lets nested
    // dispatches be refused. If no module was called, the log keeps its initial 0.
    EXPECT_EQ(call_log().last_caller, c.called[0] != '\0' ? CALLER_MODULE : 0);
}

// A trailing number is the line's substack level. In ResetInSubstackRestoresValuesAtSubstackEntry,
// a succeeds, entering s saves that success, b turns it into a failure, and c's reset brings the
// saved success back. In JumpOverSubstackSkipsItsLinesUncounted, the jump of 2 counts s and b but
// not x and y, and so lands on c. In OkAfterPositiveNonSuccessMarksWithoutChangingStatus, b's
// PAM_NEW_AUTHTOK_REQD replaces the plain success and stays; c is still marked because its own
// result was success, while b is not.
const Case kRecordCases[] = {
    {"OkOnSuccessGrants", {mod("a", required, PAM_SUCCESS)}, PAM_SUCCESS, "a", "a"},
    {"IgnoreOnSuccessDecidesNothing", {mod("a", ignore_all, PAM_SUCCESS)}, PAM_PERM_DENIED, "a",
     ""},
    {"FirstFailureUnderBadIsKept",
     {mod("a", required, PAM_AUTH_ERR), mod("b", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a b", ""},
    {"LaterFailureDoesNotReplaceFirst",
     {mod("a", required, PAM_AUTH_ERR), mod("b", required, PAM_USER_UNKNOWN)},
     PAM_AUTH_ERR, "a b", ""},
    {"IgnoreResultUnderBadBecomesPermDenied", {mod("a", bad_all, PAM_IGNORE)}, PAM_PERM_DENIED,
     "a", ""},
    {"SuccessUnderBadIsNeverSuccess",
     {mod("a", bad_all, PAM_SUCCESS), mod("b", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a b", ""},
    {"OkAfterFailureNeitherDecidesNorMarks",
     {mod("a", required, PAM_AUTH_ERR), mod("b", ok_all, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a b", ""},
    {"OkAfterPositiveNonSuccessMarksWithoutChangingStatus",
     {mod("a", required, PAM_SUCCESS), mod("b", required, PAM_NEW_AUTHTOK_REQD),
      mod("c", required, PAM_SUCCESS)},
     PAM_NEW_AUTHTOK_REQD, "a b c", "a,c"},
    {"OptionalFailureIsIgnored",
     {mod("a", optional, PAM_AUTH_ERR), mod("b", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a b", "b"},
    {"GrantorsInChainOrderSkippingFailedOptional",
     {mod("alpha", required, PAM_SUCCESS), mod("beta", optional, PAM_AUTH_ERR),
      mod("gamma", required, PAM_SUCCESS)},
     PAM_SUCCESS, "alpha beta gamma", "alpha,gamma"},
    {"OnlyIgnoringModulesGiveDenial", {mod("a", optional, PAM_IGNORE)}, PAM_PERM_DENIED, "a", ""},
    {"IgnoreEntryForIgnoreResultDecidesIgnore",
     {mod("a", action_table(ACTION_BAD, {{PAM_IGNORE, ACTION_OK}}), PAM_IGNORE)}, PAM_IGNORE, "a", ""},

    // done
    {"DoneEndsWalkAtLevelZero",
     {mod("a", sufficient, PAM_SUCCESS), mod("b", required, PAM_AUTH_ERR)},
     PAM_SUCCESS, "a", "a"},
    {"DoneAfterFailureDoesNotEndWalk",
     {mod("a", required, PAM_AUTH_ERR), mod("b", sufficient, PAM_SUCCESS),
      mod("c", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a b c", ""},
    {"DoneInSubstackEndsOnlyTheSubstack",
     {substack("s"), mod("a", sufficient, PAM_SUCCESS, 1), mod("b", required, PAM_AUTH_ERR, 1),
      mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a c", "a,c"},
    {"DoneSkipsDeeperSubstackOfItsLevel",
     {mod("a", sufficient, PAM_SUCCESS), substack("s"), mod("x", required, PAM_AUTH_ERR, 1),
      mod("b", required, PAM_AUTH_ERR)},
     PAM_SUCCESS, "a", "a"},

    // bad and die
    {"DieEndsWalkAtLevelZero",
     {mod("a", requisite, PAM_AUTH_ERR), mod("b", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a", ""},
    {"DieInSubstackEndsOnlyTheSubstack",
     {substack("s"), mod("a", requisite, PAM_AUTH_ERR, 1), mod("b", required, PAM_SUCCESS, 1),
      mod("c", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a c", ""},
    {"DieOfIgnoreResultDeniesAndEnds",
     {mod("a", action_table(ACTION_DIE), PAM_IGNORE), mod("b", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a", ""},

    // reset
    {"ResetAtLevelZeroForgetsEarlierFailure",
     {mod("a", required, PAM_AUTH_ERR), mod("b", reset_all, PAM_SERVICE_ERR),
      mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a b c", "c"},
    {"ResetAtLevelZeroAloneGivesDenial",
     {mod("a", required, PAM_SUCCESS), mod("b", reset_all, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a b", "a"},
    {"ResetInSubstackRestoresValuesAtSubstackEntry",
     {mod("a", required, PAM_SUCCESS), substack("s"), mod("b", required, PAM_AUTH_ERR, 1),
      mod("c", reset_all, PAM_SERVICE_ERR, 1)},
     PAM_SUCCESS, "a b c", "a"},
    {"ResetInNestedSubstackRestoresItsOwnLevel",
     {substack("s"), mod("a", required, PAM_AUTH_ERR, 1), substack("t", 1),
      mod("b", required, PAM_SUCCESS, 2), mod("c", reset_all, PAM_SERVICE_ERR, 2),
      mod("d", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, "a b c d", ""},

    // jumps
    {"JumpFromSecondToLastSkipsLast",
     {mod("a", jump_on_success(1), PAM_SUCCESS), mod("b", required, PAM_AUTH_ERR),
      mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a c", "c"},
    {"JumpInRecordModeDecidesNothing",
     {mod("a", jump_on_success(1), PAM_SUCCESS), mod("b", required, PAM_AUTH_ERR)},
     PAM_PERM_DENIED, "a", ""},
    {"JumpFromLastLineIsBroken",
     {mod("a", required, PAM_SUCCESS), mod("b", jump_on_success(1), PAM_SUCCESS)},
     PAM_PERM_DENIED, "a b", "a"},
    {"JumpOverSubstackSkipsItsLinesUncounted",
     {mod("a", jump_on_success(2), PAM_SUCCESS), substack("s"),
      mod("x", required, PAM_AUTH_ERR, 1), mod("y", required, PAM_AUTH_ERR, 1),
      mod("b", required, PAM_AUTH_ERR), mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a c", "c"},
    {"JumpEndingOnSubstackSkipsItsLines",
     {mod("a", jump_on_success(1), PAM_SUCCESS), substack("s"),
      mod("x", required, PAM_AUTH_ERR, 1), mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a c", "c"},
    {"JumpPastEndOfSubstackIsBrokenAndLeavesSubstack",
     {substack("s"), mod("a", jump_on_success(2), PAM_SUCCESS, 1),
      mod("b", required, PAM_SUCCESS, 1), mod("c", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a c", ""},
    {"JumpWithinSubstackStaysInside",
     {substack("s"), mod("a", jump_on_success(1), PAM_SUCCESS, 1),
      mod("b", required, PAM_AUTH_ERR, 1), mod("c", required, PAM_SUCCESS, 1),
      mod("d", required, PAM_SUCCESS)},
     PAM_SUCCESS, "a c d", "c,d"},
    {"UndefinedActionIsABadJump",
     {mod("a", undef_all, PAM_SUCCESS), mod("b", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a b", ""},

    // results and handlers that are not modules
    {"ResultOutOfRangeDenies",
     {mod("a", ok_all, 99), mod("b", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "a b", ""},
    {"NegativeResultIsOutOfRange", {mod("a", ok_all, -1)}, PAM_PERM_DENIED, "a", ""},
    {"ResultOutOfRangeKeepsEarlierFailure",
     {mod("a", required, PAM_AUTH_ERR), mod("b", ok_all, 32)},
     PAM_AUTH_ERR, "a b", ""},
    {"MustFailLineDeniesWithoutCall",
     {must_fail("broken", required), mod("b", required, PAM_SUCCESS)},
     PAM_PERM_DENIED, "b", ""},
    {"MissingEntryFunctionIsModuleUnknown",
     {without_func(mod("a", required, PAM_SUCCESS)), mod("b", required, PAM_SUCCESS)},
     PAM_MODULE_UNKNOWN, "b", ""},
    {"SubstackOpenerHasNoResult", {substack("s"), mod("a", required, PAM_SUCCESS, 1)},
     PAM_SUCCESS, "a", "a"},
};

// The case name becomes part of the test's name, so it must be unique within its table and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Actions, RecordModeWalk, ::testing::ValuesIn(kRecordCases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Broken jumps and undefined actions say so in the log.
TEST_F(DispatchTest, BrokenJumpAndUndefinedActionLogBadJump)
{
    // On a one-line stack a jump of 1 runs off the end, and an undefined action is treated the
    // same way; both must deny with the same message.
    for (const ActionTable &actions : {jump_on_success(1), undef_all}) {
        // Without this, the message logged in the first round would satisfy the check in the
        // second.
        logcap::clear();
        Stack stack({mod("a", actions, PAM_SUCCESS)});
        TestHandle h(kWalkable);
        use(h, stack);
        EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
        EXPECT_TRUE(logcap::has(kErr, "pam bad jump in stack")) << logcap::dump();
    }
}

// ---- set credentials: replaying the authenticate results --------------------

struct ReplayCase {
    // One authenticate followed by one setcred on the same stack. A module can be given a
    // different result for each, which tells apart what comes from the recorded result and what
    // from the module's own.
    const char *name;
    std::vector<Line> lines;  // auth results first, setcred results second
    // Checked as well, because the replay means nothing unless authenticate recorded the results
    // the case relies on.
    int auth_expected;
    int setcred_expected;
    const char *called;  // modules called by setcred
    // These marks sit on the setcred chain. They can differ from those authenticate left on its
    // own chain, as in ReplayedJumpDecidesAndMarks.
    const char *marked;  // setcred handlers marked as grantors
};

std::ostream &operator<<(std::ostream &os, const ReplayCase &c)
{
    return os << c.name;
}

// In these walks the result recorded for a module by authenticate picks the action, and the result
// setcred itself returns supplies the status.
class ReplayModeWalk : public DispatchTest, public ::testing::WithParamInterface<ReplayCase> {};

// Both dispatches must use the same handle and stack, as the second walk depends on what the first
// one recorded in the handlers.
TEST_P(ReplayModeWalk, ChoosesActionsByRecordedResults)
{
    const ReplayCase &c = GetParam();
    Stack stack(c.lines);
    TestHandle h(kWalkable);
    use(h, stack);

    EXPECT_EQ(_pam_dispatch(h.get(), PAM_ESTABLISH_CRED, CHOICE_AUTHENTICATE), c.auth_expected);
    // Drops the calls made by authenticate, so that the list checked below holds only those of
    // setcred.
    reset_calls();
    int result = _pam_dispatch(h.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED);

    EXPECT_EQ(result, c.setcred_expected);
    EXPECT_EQ(calls(), c.called);
    EXPECT_EQ(Stack::marked(stack.setcred()), c.marked);
    auto records = auditdbl::records();
    // The audit records are not reset between the two calls: index 0 belongs to authenticate and
    // index 1 to setcred.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].type, 1103);
    EXPECT_EQ(records[1].op, expected_operation("setcred", c.setcred_expected, c.marked));
}

// In the first case the recorded success selects ok, but setcred's own 17 becomes the status,
// giving PAM_CRED_ERR and no mark. In FailedRequiredPartnerMakesOwnSuccessBad, the recorded
// PAM_AUTH_ERR selects bad; setcred's own 0 cannot be reported as a failure, so PAM_PERM_DENIED
// takes its place. In ReplayedJumpDecidesAndMarks, a's jump, which decided nothing during
// authenticate, now counts as a success and marks a along with c.
const ReplayCase kReplayCases[] = {
    {"StatusTakesOwnResultActionTakesRecorded",
     {with_setcred(mod("a", required, PAM_SUCCESS), "17")}, PAM_SUCCESS, PAM_CRED_ERR, "a", ""},
    {"FailedPartnerMakesOwnSuccessIgnored",
     {mod("a", required, PAM_SUCCESS), with_setcred(mod("b", optional, PAM_AUTH_ERR), "0")},
     PAM_SUCCESS, PAM_SUCCESS, "a b", "a"},
    {"FailedRequiredPartnerMakesOwnSuccessBad",
     {with_setcred(mod("a", required, PAM_AUTH_ERR), "0"), mod("b", required, PAM_SUCCESS)},
     PAM_AUTH_ERR, PAM_PERM_DENIED, "a b", ""},
    // In setcred neither a nor b may decide (each ignores), so b's done
    // skips nothing and c, which authenticate never reached, runs on its
    // own result.
    {"UndecidingDoneLetsUnrecordedPartnerUseOwnResult",
     {with_setcred(mod("a", required, PAM_SUCCESS), "25"),
      with_setcred(mod("b", sufficient, PAM_SUCCESS), "25"),
      with_setcred(mod("c", required, PAM_AUTH_ERR), "0")},
     PAM_SUCCESS, PAM_SUCCESS, "a b c", "c"},
    {"OwnIgnoreCannotDecideUnderRecordedSuccess",
     {with_setcred(mod("a", required, PAM_SUCCESS), "25")}, PAM_SUCCESS, PAM_PERM_DENIED, "a",
     ""},
    {"ReplayedJumpDecidesAndMarks",
     {mod("a", jump_on_success(1), PAM_SUCCESS), mod("b", required, PAM_AUTH_ERR),
      mod("c", required, PAM_SUCCESS)},
     PAM_SUCCESS, PAM_SUCCESS, "a c", "a,c"},
    {"ReplayedBrokenJumpKeepsItsGrantorMark",
     {mod("a", jump_on_success(1), PAM_SUCCESS)}, PAM_PERM_DENIED, PAM_PERM_DENIED, "a", "a"},
    {"ReplayedDoneOfPartnerSuccessEndsWalk",
     {with_setcred(mod("a", sufficient, PAM_SUCCESS), "0"), mod("b", required, PAM_AUTH_ERR)},
     PAM_SUCCESS, PAM_SUCCESS, "a", "a"},
    {"ReplayedOutOfRangeRecordDenies",
     {with_setcred(mod("a", ok_all, 99), "0")}, PAM_PERM_DENIED, PAM_PERM_DENIED, "a", ""},
};

INSTANTIATE_TEST_SUITE_P(Actions, ReplayModeWalk, ::testing::ValuesIn(kReplayCases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- interrupted walks -------------------------------------------------------

TEST_F(DispatchTest, IncompleteWalkResumesAtTheInterruptedModule)
{
    // The script for b gives 31 (PAM_INCOMPLETE) on its first call and 0 on its second, so the
    // first walk stops there and the second gets past it.
    Stack stack({mod("a", required, PAM_SUCCESS), mod("b", required, "31,0"),
                 mod("c", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_INCOMPLETE);
    EXPECT_EQ(calls(), "a b");
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
    EXPECT_EQ(h->resume_state.choice, CHOICE_AUTHENTICATE);
    // The depth is the number of handlers before the interrupted one: a was passed, so b is at
    // depth 1. The resumed walk needs it to find its place.
    EXPECT_EQ(h->resume_state.depth, 1);
    EXPECT_NE(h->resume_state.substates, nullptr);
    // The value -1 means no recorded result. Were 31 stored here, a later setcred would choose its
    // action from an answer that was never final.
    EXPECT_EQ(stack.auth()->next->cached_retval, -1) << "an interrupted result is not recorded";

    reset_calls();
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    // The interrupted module is called again, but a is not, since its effect on the result is
    // already in the saved state.
    EXPECT_EQ(calls(), "b c");
    // The mark on a dates from before the interruption, so resuming must not clear marks the way a
    // new walk does.
    EXPECT_EQ(Stack::marked(stack.auth()), "a,b,c");
    EXPECT_EQ(h->resume_state.choice, 0);
    EXPECT_EQ(h->resume_state.substates, nullptr);

    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    // An incomplete walk is audited as a failure, and a is not named as grantor although it has
    // already succeeded.
    EXPECT_EQ(records[0].op, "PAM:authentication grantors=?");
    EXPECT_EQ(records[0].result, 0);
    EXPECT_EQ(records[1].op, "PAM:authentication grantors=a,b,c");
}

// Covers the saved values of each substack level, which a resumed walk must take over rather than
// set up afresh.
TEST_F(DispatchTest, ResumedWalkKeepsSubstackEntryValues)
{
    // The reset after the resumed line must find the values saved when the
    // interrupted walk entered the substack (positive, PAM_SUCCESS), not
    // the failure that followed.
    Stack stack({mod("a", required, PAM_SUCCESS), substack("s"),
                 mod("b", required, PAM_AUTH_ERR, 1), mod("c", required, "31,0", 1),
                 mod("d", reset_all, PAM_SERVICE_ERR, 1)});
    TestHandle h(kWalkable);
    use(h, stack);
    ASSERT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_INCOMPLETE);
    // Substack openers count too: a, s and b come before c, which makes 3.
    EXPECT_EQ(h->resume_state.depth, 3);
    EXPECT_EQ(h->resume_state.impression, IMPRESSION_NEGATIVE);
    EXPECT_EQ(h->resume_state.status, PAM_AUTH_ERR);
    // On resume c succeeds but cannot undo b's failure. Then d resets its level to the success a
    // had established before s was entered, and that becomes the result.
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    // The call log is not cleared in between, so c appears twice: once for the interrupted call
    // and once for the resumed one.
    EXPECT_EQ(calls(), "a b c c d");
}

// With nothing recorded, each module's own setcred result chooses the action: 0 makes a grant, and
// 17 under required makes the walk fail with PAM_CRED_ERR. The PAM_AUTH_ERR scripted for a's
// authenticate is never produced.
TEST_F(DispatchTest, SetcredWithoutAuthenticateUsesOwnResults)
{
    Stack stack({with_setcred(mod("a", required, PAM_AUTH_ERR), "0"),
                 with_setcred(mod("b", required, PAM_SUCCESS), "17")});
    TestHandle h(kWalkable);
    use(h, stack);
    EXPECT_EQ(_pam_dispatch(h.get(), PAM_DELETE_CRED, CHOICE_SETCRED), PAM_CRED_ERR);
    EXPECT_EQ(Stack::marked(stack.setcred()), "a");
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    // The flags matter for the type: deleting credentials gives 1104, where establishing them
    // gives 1103 in the replay cases.
    EXPECT_EQ(records[0].type, 1104);
}

// Once a walk is saved, only the function that was interrupted may continue it.
TEST_F(DispatchTest, OtherFunctionWhileWalkIsSavedIsRefusedAndWalkKept)
{
    Stack stack({mod("a", required, "31,0")});
    TestHandle h(kWalkable);
    use(h, stack);
    ASSERT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_INCOMPLETE);
    substack_state *saved = h->resume_state.substates;

    EXPECT_EQ(_pam_dispatch(h.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED), PAM_ABORT);
    EXPECT_TRUE(logcap::has(kErr, "pam application failed to re-exec stack [1:2]"))
        << logcap::dump();
    EXPECT_EQ(h->resume_state.choice, CHOICE_AUTHENTICATE);
    // The same pointer shows that the saved level states were neither freed nor replaced by the
    // refused call.
    EXPECT_EQ(h->resume_state.substates, saved);
    // The refusal comes before any module is called, so setcred has added nothing to the list.
    EXPECT_EQ(calls(), "a");

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(calls(), "a a");
}

TEST_F(DispatchTest, ResumeFindingEmptyChainDeniesAndForgetsTheWalk)
{
    Stack stack({mod("a", required, "31,0")});
    TestHandle h(kWalkable);
    use(h, stack);
    ASSERT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_INCOMPLETE);

    // Only the handle's pointer is cleared, so the resume finds no chain to walk although a saved
    // position exists.
    h->service_table.conf.authenticate = nullptr;
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    // Forgetting the walk matters as much as denying: a saved choice left behind would make later
    // calls to other functions fail with PAM_ABORT.
    EXPECT_EQ(h->resume_state.choice, 0);
    EXPECT_EQ(h->resume_state.substates, nullptr) << "the level states are released at once";
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
}

// ---- entry, chain choice and return path --------------------------------------

TEST_F(DispatchTest, ModuleAskingForADispatchIsRefused)
{
    static int inner_result;
    Line reentrant = mod("a", required, PAM_SUCCESS);
    // The lambda has to convert to a plain function pointer, so it captures nothing and passes its
    // result out through a static variable.
    reentrant.func = [](pam_handle_t *pamh, int, int, const char **) {
        inner_result = _pam_dispatch(pamh, 0, CHOICE_ACCT_MGMT);
        return PAM_SUCCESS;
    };
    Stack stack({reentrant});
    TestHandle h(kWalkable);
    use(h, stack);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    // The inner call is refused because a module is the current caller. The outer walk still
    // succeeds, since the module ignores the refusal and returns PAM_SUCCESS.
    EXPECT_EQ(inner_result, PAM_SYSTEM_ERR);
    // The refused call must not leave its own choice behind, as the outer walk is still an
    // authenticate.
    EXPECT_EQ(h->current_choice, CHOICE_AUTHENTICATE);
    // The refused inner call is audited as a failure of its own function.
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    // The inner call ends first, so its record comes before that of the outer authenticate.
    EXPECT_EQ(records[0].type, 1101);
    EXPECT_EQ(records[0].result, 0);
}

TEST_F(DispatchTest, FailedHandlerLoadIsReportedAndAudited)
{
    TestHandle h(kWalkable);
    // Clearing the flag makes the dispatch try to load the handlers itself instead of walking what
    // is already there.
    h->service_table.handlers_loaded = 0;  // no service: nothing can be loaded
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_BAD_ITEM);
    EXPECT_TRUE(logcap::has(kErr, "pam unable to dispatch function")) << logcap::dump();
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].op, "PAM:authentication grantors=?");
    EXPECT_EQ(records[0].result, 0);
    _pam_free_handlers(h.get());  // whatever the failed load left behind
}

TEST_F(DispatchTest, UndefinedChoiceIsAborted)
{
    Stack stack({mod("a", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    // Without audit support the dispatch's own verdict comes back.
    auditdbl::script_open(-1, EPROTONOSUPPORT);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, 7), PAM_ABORT);
    EXPECT_TRUE(logcap::has(kErr, "pam undefined fn choice; 7")) << logcap::dump();
    EXPECT_EQ(calls(), "");

    // With it, the audit step cannot name the function and fails the call.
    auditdbl::reset();
    // A record is still written for a choice outside the known functions, under the name UNKNOWN
    // and type 1109, but the caller gets PAM_SYSTEM_ERR in place of PAM_ABORT.
    EXPECT_EQ(_pam_dispatch(h.get(), 0, 0), PAM_SYSTEM_ERR);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].op, "PAM:UNKNOWN grantors=?");
    EXPECT_EQ(records[0].type, 1109);
}

// A handle with no chains installed must deny: an empty stack is never taken as consent.
TEST_F(DispatchTest, EmptyChainDeniesAndNamesTheService)
{
    TestHandle h(kWalkable);
    h->service = strdup("login");
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_ACCT_MGMT), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(kErr, "pam no modules loaded for `login' service"))
        << logcap::dump();
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
    // The choice is set even though no module ran, while the caller is already back to the
    // application.
    EXPECT_EQ(h->current_choice, CHOICE_ACCT_MGMT);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].op, "PAM:accounting grantors=?");
}

// With no service name set, the message needs a placeholder, and the denial stays the same.
TEST_F(DispatchTest, EmptyChainWithoutServiceSaysUnknown)
{
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(kErr, "pam no modules loaded for `<unknown>' service"))
        << logcap::dump();
}

// The fallback is decided for each function separately: the service has a setcred chain of its
// own, yet its missing authenticate chain is taken from the default service.
TEST_F(DispatchTest, DefaultServiceChainStandsInForAnEmptyOne)
{
    Stack own({mod("own", required, PAM_SUCCESS)});
    Stack fallback({mod("other", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    h->service_table.conf.setcred = own.setcred();  // only setcred is configured
    h->service_table.other.authenticate = fallback.auth();
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(calls(), "other");
}

TEST_F(DispatchTest, FlagsReachModulesUnchanged)
{
    Stack stack({mod("a", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    // Two flags are combined so that the comparison notices a bit that is lost as well as one that
    // is added.
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    EXPECT_EQ(_pam_dispatch(h.get(), flags, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(call_log().last_flags, flags);
    EXPECT_EQ(h->current_choice, CHOICE_AUTHENTICATE);
}

// The script makes a return 0 in the first walk and 7 (PAM_AUTH_ERR) in the second, where optional
// ignores it. Both walks succeed, so a stale mark would wrongly name a as a grantor in the second
// audit record.
TEST_F(DispatchTest, NewWalkClearsOldGrantorMarks)
{
    Stack stack({mod("a", optional, "0,7"), mod("b", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(Stack::marked(stack.auth()), "a,b");
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(Stack::marked(stack.auth()), "b");
}

TEST_F(DispatchTest, SuccessfulPreliminaryTokenChangeIsNotAudited)
{
    Stack stack({mod("a", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    // The authenticate handlers are installed as the token change chain; the dispatch walks
    // whichever chain the handle holds for the requested function.
    h->service_table.conf.chauthtok = stack.auth();

    EXPECT_EQ(_pam_dispatch(h.get(), PAM_PRELIM_CHECK, CHOICE_CHAUTHTOK), PAM_SUCCESS);
    // Not even a connection is opened for the successful preliminary pass, because the update pass
    // that follows produces the record.
    EXPECT_EQ(auditdbl::opens(), 0);

    EXPECT_EQ(_pam_dispatch(h.get(), PAM_UPDATE_AUTHTOK, CHOICE_CHAUTHTOK), PAM_SUCCESS);
    auto records = auditdbl::records();
    // The count covers both passes, so this single record can only come from the update.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, 1108);
    EXPECT_EQ(records[0].op, "PAM:chauthtok grantors=a");
}

// The exemption is for success only. A failed preliminary check may be the last call of the
// operation, so it has to leave its record now.
TEST_F(DispatchTest, FailedPreliminaryTokenChangeIsAudited)
{
    Stack stack({mod("a", required, PAM_AUTHTOK_ERR)});
    TestHandle h(kWalkable);
    h->service_table.conf.chauthtok = stack.auth();
    EXPECT_EQ(_pam_dispatch(h.get(), PAM_PRELIM_CHECK, CHOICE_CHAUTHTOK), PAM_AUTHTOK_ERR);
    EXPECT_EQ(auditdbl::records().size(), 1U);
}

// A success that cannot be audited is not reported as one: the module grants access, but the
// failed open makes the caller see PAM_SYSTEM_ERR.
TEST_F(DispatchTest, AuditFailureOverridesModulesSuccess)
{
    Stack stack({mod("a", required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    auditdbl::script_open(-1, EACCES);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SYSTEM_ERR);
}

}  // namespace
