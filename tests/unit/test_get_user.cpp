// The user name: asked through the conversation when unset, with the failed
// and stopped (PAM_CONV_AGAIN) states of the request.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "scripted_conversation.h"
#include "test_handle.h"

namespace {

class GetUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        logcap::clear();
        pam_conv conv = script.record();
        ASSERT_EQ(pam_set_item(h, PAM_CONV, &conv), PAM_SUCCESS);
    }
    // The library hands every turn a clear place for the responses.
    void TearDown() override
    {
        for (int turn = 0; turn < script.calls() && turn < ScriptedConversation::kMaxCalls; ++turn) {
            EXPECT_TRUE(script.shown(turn).response_place_clear) << "turn " << turn;
        }
    }
    // One turn that returns `code` with a response array when `answers`
    // (holding `answer`, possibly null), or with no array at all.
    void reply(int code, bool answers, const char *answer)
    {
        ScriptedConversation::Reply turn{code, answers ? 1 : 0};
        turn.answers[0] = answer;
        script.script(turn);
    }
    int ask(const char *prompt = nullptr)
    {
        user = "not touched";
        return pam_get_user(h, &user, prompt);
    }
    ScriptedConversation script;
    TestHandle h{{.environment = true}};
    const char *user = nullptr;
};

TEST_F(GetUser, SetUserIsReturnedWithoutAsking)
{
    ASSERT_EQ(pam_set_item(h, PAM_USER, "alice"), PAM_SUCCESS);
    // A set user wins over every state of the request.
    h->resume_state.fail_user = PAM_CONV_ERR;
    h->resume_state.want_user = 1;
    EXPECT_EQ(ask(), PAM_SUCCESS);
    EXPECT_EQ(user, h->user);
    EXPECT_STREQ(user, "alice");
    EXPECT_EQ(script.calls(), 0);
}

TEST_F(GetUser, PromptIsTheCallersThenTheItemThenLogin)
{
    struct Case {
        const char *given;
        const char *item;
        const char *sent;
    } cases[] = {{"Name: ", "Who: ", "Name: "}, {nullptr, "Who: ", "Who: "}, {nullptr, nullptr, "login:"}};
    for (const Case &c : cases) {
        ASSERT_EQ(pam_set_item(h, PAM_USER_PROMPT, c.item), PAM_SUCCESS);
        ASSERT_EQ(pam_set_item(h, PAM_USER, nullptr), PAM_SUCCESS);
        const int turn = script.calls();
        script.answer("bob");
        EXPECT_EQ(ask(c.given), PAM_SUCCESS);
        ASSERT_EQ(script.calls(), turn + 1);
        EXPECT_EQ(script.shown(turn).num_msg, 1);
        EXPECT_EQ(script.shown(turn).style, PAM_PROMPT_ECHO_ON);
        EXPECT_STREQ(script.shown(turn).text, c.sent);
        EXPECT_EQ(script.shown(turn).appdata, &script);
    }
}

TEST_F(GetUser, AnswerBecomesTheUserItem)
{
    script.answer("bob");
    ASSERT_EQ(ask(), PAM_SUCCESS);
    const void *stored = nullptr;
    ASSERT_EQ(pam_get_item(h, PAM_USER, &stored), PAM_SUCCESS);
    EXPECT_EQ(user, stored);
    EXPECT_STREQ(user, "bob");
    EXPECT_EQ(h->resume_state.fail_user, 0);
    EXPECT_EQ(ask(), PAM_SUCCESS);
    EXPECT_EQ(script.calls(), 1);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

struct FailureCase {
    const char *name;
    int conv_result;
    bool give_array;
    const char *answer;
    // Both the code returned and the one kept in fail_user.
    int expected;
    bool warns;  // a response array came back with a failure
};

class GetUserFailure : public GetUser, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GetUserFailure, IsRememberedUntilThePromptChanges)
{
    const FailureCase &c = GetParam();
    reply(c.conv_result, c.give_array, c.answer);
    EXPECT_EQ(ask(), c.expected);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(h->resume_state.fail_user, c.expected);
    EXPECT_EQ(logcap::has(LOG_WARNING | LOG_AUTHPRIV,
                          "pam unexpected response from failed conversation function"),
              c.warns)
        << logcap::dump();

    // Failed state: the same code again, the conversation is not asked.
    EXPECT_EQ(ask(), c.expected);
    EXPECT_EQ(script.calls(), 1);

    // Setting the prompt item leaves the failed state.
    script.answer("carol");
    ASSERT_EQ(pam_set_item(h, PAM_USER_PROMPT, "User: "), PAM_SUCCESS);
    EXPECT_EQ(ask(), PAM_SUCCESS);
    EXPECT_STREQ(user, "carol");
    EXPECT_EQ(script.calls(), 2);
}

// PAM_BUF_ERR and PAM_CONV_ERR are passed on as they are; PAM_AUTH_ERR and 999 become
// PAM_CONV_ERR. A success without usable text is a failure too. The warning depends on the array
// alone: a null answer inside an array still warns.
INSTANTIATE_TEST_SUITE_P(
    ConversationAnswers, GetUserFailure,
    ::testing::Values(FailureCase{"SuccessWithoutArray", PAM_SUCCESS, false, nullptr, PAM_CONV_ERR, false},
                      FailureCase{"SuccessWithNullAnswer", PAM_SUCCESS, true, nullptr, PAM_CONV_ERR, true},
                      FailureCase{"BufErr", PAM_BUF_ERR, false, nullptr, PAM_BUF_ERR, false},
                      FailureCase{"ConvErr", PAM_CONV_ERR, false, nullptr, PAM_CONV_ERR, false},
                      FailureCase{"ConvErrWithAnswer", PAM_CONV_ERR, true, "eve", PAM_CONV_ERR, true},
                      FailureCase{"AuthErr", PAM_AUTH_ERR, false, nullptr, PAM_CONV_ERR, false},
                      FailureCase{"OutOfRange", 999, true, "eve", PAM_CONV_ERR, true}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

TEST_F(GetUser, ConvAgainStopsAndResumesWithTheSamePrompt)
{
    reply(PAM_CONV_AGAIN, false, nullptr);
    EXPECT_EQ(ask("Name: "), PAM_CONV_AGAIN);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(h->resume_state.want_user, 1);
    ASSERT_NE(h->resume_state.prompt, nullptr);
    EXPECT_STREQ(h->resume_state.prompt, "Name: ");
    EXPECT_EQ(h->resume_state.fail_user, 0);

    // Another prompt cannot resume; the stopped state stays.
    EXPECT_EQ(ask("Other: "), PAM_ABORT);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: resumed with different prompt"))
        << logcap::dump();
    EXPECT_EQ(h->resume_state.want_user, 1);
    EXPECT_EQ(script.calls(), 1);

    script.answer("dave");
    EXPECT_EQ(ask("Name: "), PAM_SUCCESS);
    EXPECT_STREQ(user, "dave");
    EXPECT_EQ(script.calls(), 2);
    EXPECT_EQ(h->resume_state.want_user, 0);
    EXPECT_EQ(h->resume_state.prompt, nullptr);
}

TEST_F(GetUser, StoppedWithoutSavedPromptAborts)
{
    h->resume_state.want_user = 1;
    EXPECT_EQ(ask(), PAM_ABORT);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: failed to resume with prompt"))
        << logcap::dump();
    EXPECT_EQ(h->resume_state.want_user, 1);
    EXPECT_EQ(script.calls(), 0);
}

TEST_F(GetUser, MissingPlaceOrConversationIsASystemError)
{
    EXPECT_EQ(pam_get_user(h, nullptr, nullptr), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: nowhere to record username"))
        << logcap::dump();

    // This handle never gets a conversation, unlike the fixture's.
    TestHandle bare({.environment = true});
    user = "not touched";
    EXPECT_EQ(pam_get_user(bare, &user, nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(user, nullptr);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: no conv element in pamh"))
        << logcap::dump();
}

TEST_F(GetUser, ConversationRecordWithoutFunctionIsNotCalled)
{
    // Regression: a record whose function is null used to be called and crash.
    pam_conv empty{nullptr, nullptr};
    // Replaces the fixture's working record; the result is the same as having no record at all.
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &empty), PAM_SUCCESS);
    EXPECT_EQ(ask(), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: no conv element in pamh"))
        << logcap::dump();
}

TEST_F(GetUser, NullConversationFunctionStillReturnsTheSetUser)
{
    // Programs that never talk to a user (a job scheduler) pass a record
    // without a function and set the user themselves.
    pam_conv empty{nullptr, nullptr};
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &empty), PAM_SUCCESS);
    ASSERT_EQ(pam_set_item(h, PAM_USER, "cronjob"), PAM_SUCCESS);
    // Returning the set user comes before the check for a conversation, so no error is logged.
    EXPECT_EQ(ask(), PAM_SUCCESS);
    EXPECT_STREQ(user, "cronjob");
    EXPECT_FALSE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_get_user: no conv element in pamh"))
        << logcap::dump();
}

// Sets PAM_USER_PROMPT (freeing the text the call chose as its prompt),
// then asks to be called again. Its own conversation: an application that
// changes items while it is asked is the point of the test.
int prompt_replacing_conv(int, const pam_message **, pam_response **, void *appdata)
{
    auto *pamh = static_cast<pam_handle_t *>(appdata);
    EXPECT_EQ(pam_set_item(pamh, PAM_USER_PROMPT, "Replaced prompt: "), PAM_SUCCESS);
    // Gives no response array; the request is left waiting, which makes it save its prompt.
    return PAM_CONV_AGAIN;
}

TEST_F(GetUser, PromptReplacedDuringTheConversationIsNotReadAfterFree)
{
    // Regression (use after free, seen under AddressSanitizer): the waiting
    // request saved a copy of the prompt after the conversation had freed it.
    ASSERT_EQ(pam_set_item(h, PAM_USER_PROMPT, "Original prompt: "), PAM_SUCCESS);
    // The handle itself is the application data, so the callback can change its items.
    pam_conv replacing{prompt_replacing_conv, h.get()};
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &replacing), PAM_SUCCESS);
    // Asks without a prompt of its own, so the text comes from the item that the callback
    // replaces.
    EXPECT_EQ(ask(), PAM_CONV_AGAIN);
    ASSERT_NE(h->resume_state.prompt, nullptr);
    // The saved text is the one the user was shown, not "Replaced prompt: ". A resumed request is
    // compared with it.
    EXPECT_STREQ(h->resume_state.prompt, "Original prompt: ");
}

}  // namespace
