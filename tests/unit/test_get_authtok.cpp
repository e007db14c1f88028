// Token retrieval for modules: pam_get_authtok and its two halves for a
// new token, with the conventional module options.
#include <gtest/gtest.h>
#include <security/pam_ext.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scripted_conversation.h"
#include "log_capture.h"
#include "test_handle.h"

namespace {

// Drives pam_get_authtok, pam_get_authtok_noverify and pam_get_authtok_verify with scripted
// answers and checks the result code, the returned pointer, the stored item and the number of
// questions asked. The fixture ties a ScriptedConversation to a handle that acts as a module. A
// test first stores tokens, sets module arguments or enters the update pass, then queues its
// answers, and calls last, because the answers are consumed during the call. The replacement tests
// build their own handle, since their conversation has to change the handle from inside the
// callback. Captured log lines are shared by the tests, so they are cleared before each scenario.
constexpr int kErr = LOG_ERR | LOG_AUTHPRIV;

class AuthTok : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so lines logged while the handle was created are
    // dropped too.
    void SetUp() override { logcap::clear(); }

    // Stores a token as an earlier module would.
    void store(int item, const char *token)
    {
        // A failed ASSERT here returns from store() only; the calling test carries on.
        ASSERT_EQ(pam_set_item(pamh, item, token), PAM_SUCCESS);
    }
    // Returns the item's pointer and not a copy of the text, so a test can compare addresses and
    // show that the token handed out is the stored one.
    const char *stored(int item)
    {
        const void *value = nullptr;
        EXPECT_EQ(pam_get_item(pamh, item, &value), PAM_SUCCESS);
        return static_cast<const char *>(value);
    }
    // Starts again at index 0, so a second call replaces the list. At most eight arguments fit,
    // and only pointers are kept, so callers pass string literals.
    void args(std::initializer_list<const char *> list)
    {
        argc_ = 0;
        for (const char *arg : list) {
            argv_[argc_++] = arg;
        }
        pamh.module_args(argc_, argv_);
    }

    // The order of these three members matters: the record is made from the script and the handle
    // gets the record's address. Destruction runs in reverse, so the handle goes before what it
    // points to.
    ScriptedConversation script;
    pam_conv record = script.record();
    TestHandle pamh{{.caller = CALLER_MODULE, .conversation = &record}};

private:
    // Kept in the fixture because the handle is used after args() has returned.
    const char *argv_[8] = {};
    int argc_ = 0;
};

TEST_F(AuthTok, StoredTokenIsReturnedWithoutAsking)
{
    store(PAM_AUTHTOK, "current");
    store(PAM_OLDAUTHTOK, "former");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    // Compares addresses, not text: the caller gets the handle's own storage.
    EXPECT_EQ(token, pamh->authtok);
    ASSERT_EQ(pam_get_authtok(pamh, PAM_OLDAUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_EQ(token, pamh->oldauthtok);
    EXPECT_EQ(script.calls(), 0);
}

TEST(AuthTokWithoutConversation, StoredTokensNeedNoConversationFunction)
{
    // Programs that never talk to a user pass a record without a function;
    // what is stored is still handed out, only asking is refused.
    logcap::clear();
    pam_conv silent{nullptr, nullptr};
    TestHandle pamh({.caller = CALLER_MODULE, .conversation = &silent});
    ASSERT_EQ(pam_set_item(pamh, PAM_AUTHTOK, "stored"), PAM_SUCCESS);
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "stored");
    // No old token is stored, so this call would have to ask. The token variable still holds
    // "stored" from the call above, which makes the null check below proof that a failure clears
    // it.
    EXPECT_EQ(pam_get_authtok(pamh, PAM_OLDAUTHTOK, &token, nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(token, nullptr);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_prompt: no conversation function")) << logcap::dump();
}

// Asking once with echo off, by item and prompt; the answer is stored and
// the stored copy handed out.
struct Asked {
    const char *name;
    int item;
    // Null selects the default prompt for the item.
    const char *prompt;
    // The text the conversation must receive.
    const char *shown;
};

// GoogleTest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const Asked &asked, std::ostream *os) { *os << asked.name; }

// Uses WithParamInterface because AuthTok already derives from Test; TestWithParam would bring in
// a second Test base.
class AuthTokAsks : public AuthTok, public ::testing::WithParamInterface<Asked> {};

TEST_P(AuthTokAsks, TypedTokenIsStoredAndTheStoredCopyReturned)
{
    const Asked &c = GetParam();
    script.answer("typed");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, c.item, &token, c.prompt), PAM_SUCCESS);
    // Asserted, not expected, so that shown(0) is read only when a question was recorded.
    ASSERT_EQ(script.calls(), 1);
    EXPECT_EQ(script.shown(0).style, PAM_PROMPT_ECHO_OFF);
    EXPECT_STREQ(script.shown(0).text, c.shown);
    EXPECT_STREQ(token, "typed");
    EXPECT_EQ(token, stored(c.item));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Prompts, AuthTokAsks,
    ::testing::Values(Asked{"CurrentDefault", PAM_AUTHTOK, nullptr, "Password: "},
                      Asked{"OldDefault", PAM_OLDAUTHTOK, nullptr, "Current password: "},
                      Asked{"CallersPrompt", PAM_AUTHTOK, "PIN: ", "PIN: "}),
    [](const ::testing::TestParamInfo<Asked> &param) { return std::string(param.param.name); });

TEST_F(AuthTok, UseFirstPassNeverAsks)
{
    // The option that matters comes second, so it has to be found behind another one.
    args({"debug", "use_first_pass"});
    // A non-null marker that is never dereferenced; the null check after the call shows that the
    // failure wrote to it.
    const char *token = reinterpret_cast<const char *>(1);
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_AUTHTOK_RECOVERY_ERR);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(script.calls(), 0);
    // With the same option still set, a stored token is enough for success.
    store(PAM_AUTHTOK, "from-earlier");
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "from-earlier");
}

// Unlike use_first_pass, this option leaves asking allowed: the item is empty, so one question
// follows.
TEST_F(AuthTok, TryFirstPassAsksWhenNothingIsStored)
{
    args({"try_first_pass"});
    script.answer("typed");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_OLDAUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "typed");
    EXPECT_EQ(script.calls(), 1);
}

TEST_F(AuthTok, UseAuthtokMattersOnlyForTheNewTokenOfAChange)
{
    args({"use_authtok"});
    script.answer("typed");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_EQ(script.calls(), 1);

    // Clears "typed" from the first call. If it stayed, the update pass would find a stored token
    // and succeed without showing what use_authtok forbids.
    ASSERT_EQ(pam_set_item(pamh, PAM_AUTHTOK, nullptr), PAM_SUCCESS);
    pamh.in_update_pass();
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_AUTHTOK_RECOVERY_ERR);
    EXPECT_EQ(token, nullptr);
    // Still 1 from the first half, so the refusal came without a question.
    EXPECT_EQ(script.calls(), 1);
}

TEST_F(AuthTok, NewTokenIsAskedTwiceDuringTheUpdatePass)
{
    pamh.in_update_pass();
    // One answer for the new token and one for the retype; both must be equal for success.
    script.answer("n3w");
    script.answer("n3w");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "n3w");
    EXPECT_EQ(token, stored(PAM_AUTHTOK));
    ASSERT_EQ(script.calls(), 2);
    EXPECT_STREQ(script.shown(0).text, "New password: ");
    EXPECT_STREQ(script.shown(1).text, "Retype new password: ");
    EXPECT_EQ(script.shown(1).style, PAM_PROMPT_ECHO_OFF);
}

TEST_F(AuthTok, NewTokenStoredByAnEarlierModuleIsNotAskedAgain)
{
    pamh.in_update_pass();
    args({"use_authtok"});
    // The stored token satisfies use_authtok and also skips the retype, hence no calls at all.
    store(PAM_AUTHTOK, "n3w");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "n3w");
    EXPECT_EQ(script.calls(), 0);
}

TEST_F(AuthTok, MismatchedRetypeSaysSoAndLeavesNoTokenStored)
{
    pamh.in_update_pass();
    script.answer("n3w");
    script.answer("typo");
    // The mismatch message goes through the conversation as well, so it uses up a third reply and
    // brings the count to 3.
    script.script(ScriptedConversation::Reply{});  // the error message
    const char *token = reinterpret_cast<const char *>(1);
    // A typing slip: modules that offer retries ask again on PAM_TRY_AGAIN.
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_TRY_AGAIN);
    EXPECT_EQ(token, nullptr);
    // A first answer left behind would be handed out by the next call as if it had been confirmed.
    EXPECT_EQ(stored(PAM_AUTHTOK), nullptr);
    ASSERT_EQ(script.calls(), 3);
    EXPECT_EQ(script.shown(2).style, PAM_ERROR_MSG);
    EXPECT_STREQ(script.shown(2).text, "Sorry, passwords do not match.");
}

// The application's conversation may set items (it is legal), here the
// new token itself while the module asks for it a second time. Its own
// conversation: that unusual application is the point of the test.
struct ReplacingConversation {
    // Filled in after construction: the handle needs the record, the record needs this object, and
    // this object needs the handle.
    pam_handle_t *pamh = nullptr;
    const char *replacement = nullptr;  // null clears the token
    int calls = 0;

    // Static because pam_conv holds a plain function pointer; the object arrives through appdata.
    // Both calls answer "n3w", in memory from calloc and strdup because the receiver releases a
    // response with free.
    static int call(int, const pam_message **, pam_response **resp, void *appdata)
    {
        auto *self = static_cast<ReplacingConversation *>(appdata);
        // The first call asks for the token and the second for the retype, so the item changes
        // after the first answer was stored and before the second is compared.
        if (++self->calls == 2) {
            EXPECT_EQ(pam_set_item(self->pamh, PAM_AUTHTOK, self->replacement), PAM_SUCCESS);
        }
        *resp = static_cast<pam_response *>(std::calloc(1, sizeof(pam_response)));
        (*resp)[0].resp = strdup("n3w");
        return PAM_SUCCESS;
    }
};

struct Replaced {
    const char *name;
    const char *replacement;
    int result;
};

void PrintTo(const Replaced &replaced, std::ostream *os) { *os << replaced.name; }

class AuthTokReplaced : public ::testing::TestWithParam<Replaced> {};

// Regression (use after free, seen under AddressSanitizer): the retyped
// token was compared with the stored one the conversation had just freed.
TEST_P(AuthTokReplaced, TokenReplacedDuringTheRetypeIsNeverReadAfterFree)
{
    logcap::clear();
    const Replaced &c = GetParam();
    ReplacingConversation conversation;
    conversation.replacement = c.replacement;
    pam_conv record{&ReplacingConversation::call, &conversation};
    TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
    conversation.pamh = pamh;
    pamh.in_update_pass();
    const char *token = reinterpret_cast<const char *>(1);
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), c.result);
    EXPECT_EQ(conversation.calls, 2);
    if (c.result == PAM_SUCCESS) {
        // What is handed out is what the item holds now.
        EXPECT_EQ(token, pamh->authtok);
        EXPECT_STREQ(token, "n3w");
    } else {
        // Not the token the user confirmed: nothing stays set.
        EXPECT_EQ(token, nullptr);
        EXPECT_EQ(pamh->authtok, nullptr);
        EXPECT_TRUE(logcap::has(
            kErr, "pam pam_get_authtok: new token replaced while it was confirmed"))
            << logcap::dump();
    }
}

// In all three cases the user types "n3w" twice. Replacing the item with an equal text at a new
// address still succeeds, while "other-token" or null gives PAM_AUTHTOK_ERR and not the
// PAM_TRY_AGAIN of a typing slip, since the user made no mistake.
INSTANTIATE_TEST_SUITE_P(
    Conversations, AuthTokReplaced,
    ::testing::Values(Replaced{"BySameText", "n3w", PAM_SUCCESS},
                      Replaced{"ByOtherText", "other-token", PAM_AUTHTOK_ERR},
                      Replaced{"ByNothing", nullptr, PAM_AUTHTOK_ERR}),
    [](const ::testing::TestParamInfo<Replaced> &param) { return std::string(param.param.name); });

TEST_F(AuthTok, FailedRetypeLeavesNoTokenStored)
{
    pamh.in_update_pass();
    script.answer("n3w");
    ScriptedConversation::Reply fails;
    // The conversation's own code reaches the caller unchanged, and the first answer is dropped as
    // it is after a mismatch.
    fails.code = PAM_CONV_ERR;
    fails.entries = 0;
    script.script(fails);
    const char *token = nullptr;
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_CONV_ERR);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(stored(PAM_AUTHTOK), nullptr);
}

// The first half stores the answer and the second compares the retype with it, so they must run in
// this order. Both use the new-token prompts although the handle is not in the update pass.
TEST_F(AuthTok, HalvesAskOnceEach)
{
    script.answer("n3w");
    script.answer("n3w");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok_noverify(pamh, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "n3w");
    ASSERT_EQ(pam_get_authtok_verify(pamh, &token, nullptr), PAM_SUCCESS);
    EXPECT_EQ(token, stored(PAM_AUTHTOK));
    ASSERT_EQ(script.calls(), 2);
    EXPECT_STREQ(script.shown(0).text, "New password: ");
    EXPECT_STREQ(script.shown(1).text, "Retype new password: ");
}

TEST_F(AuthTok, VerifyRetypesTheCallersPrompt)
{
    store(PAM_AUTHTOK, "n3w");
    script.answer("n3w");
    const char *token = nullptr;
    ASSERT_EQ(pam_get_authtok_verify(pamh, &token, "new PIN: "), PAM_SUCCESS);
    // The caller's prompt is put behind "Retype ": "new PIN: " becomes "Retype new PIN: ".
    EXPECT_STREQ(script.shown(0).text, "Retype new PIN: ");
}

TEST_F(AuthTok, VerifyWithoutAStoredTokenIsRefused)
{
    const char *token = nullptr;
    EXPECT_EQ(pam_get_authtok_verify(pamh, &token, nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(script.calls(), 0);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_get_authtok_verify: no new token to verify"))
        << logcap::dump();
}

TEST_F(AuthTok, HalvesHonourOptionsThatForbidAsking)
{
    // The halves obey use_authtok outside the update pass too, where pam_get_authtok ignores it.
    args({"use_authtok"});
    const char *token = nullptr;
    EXPECT_EQ(pam_get_authtok_noverify(pamh, &token, nullptr), PAM_AUTHTOK_RECOVERY_ERR);
    store(PAM_AUTHTOK, "n3w");
    // With asking forbidden, the stored token is accepted without a retype.
    ASSERT_EQ(pam_get_authtok_verify(pamh, &token, nullptr), PAM_SUCCESS);
    EXPECT_STREQ(token, "n3w");
    EXPECT_EQ(script.calls(), 0);
}

TEST_F(AuthTok, ApplicationIsRefusedTheTokens)
{
    // Switches the caller on a finished handle; all three functions must then refuse before
    // asking.
    pamh->caller = CALLER_APPLICATION;
    const char *token = nullptr;
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr), PAM_BAD_ITEM);
    EXPECT_EQ(pam_get_authtok_noverify(pamh, &token, nullptr), PAM_BAD_ITEM);
    EXPECT_EQ(pam_get_authtok_verify(pamh, &token, nullptr), PAM_BAD_ITEM);
    EXPECT_EQ(script.calls(), 0);
}

TEST_F(AuthTok, BadArgumentsAreRefusedWithALine)
{
    const char *token = reinterpret_cast<const char *>(1);
    // PAM_USER is a valid item but not a token; its value is the 2 in the logged line.
    EXPECT_EQ(pam_get_authtok(pamh, PAM_USER, &token, nullptr), PAM_BAD_ITEM);
    EXPECT_EQ(token, nullptr);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_get_authtok: item 2 is not a token")) << logcap::dump();
    EXPECT_EQ(pam_get_authtok(pamh, PAM_AUTHTOK, nullptr, nullptr), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_get_authtok: nowhere to place the token"))
        << logcap::dump();
    EXPECT_EQ(script.calls(), 0);
}

}  // namespace
