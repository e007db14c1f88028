// Prompts for modules: pam_prompt, pam_vprompt, pam_info, pam_error.
#include <gtest/gtest.h>
#include <security/pam_ext.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "scripted_conversation.h"
#include "log_capture.h"
#include "test_handle.h"

namespace {

// Checks how the prompt calls turn one formatted message into one conversation call, and what they
// hand back. Each test queues replies on a scripted conversation, calls through a handle in the
// module role, then looks at the recorded message, the response pointer, the status and the
// captured log. Replies are taken in the order they were queued, so they must be in place before
// the call that uses them. The failure outcomes share a single test body driven by a table.
constexpr int kErr = LOG_ERR | LOG_AUTHPRIV;

class Prompt : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }

    ScriptedConversation script;
    // The order of these three members matters: record is made from script, and the handle is
    // given the address of record. They are built top down and destroyed bottom up, so the handle
    // goes first.
    pam_conv record = script.record();
    TestHandle pamh{{.caller = CALLER_MODULE, .conversation = &record}};
};

int vprompt_through(pam_handle_t *pamh, int style, char **response, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int vprompt_through(pam_handle_t *pamh, int style, char **response, const char *fmt, ...)
{
    // pam_vprompt takes a va_list, which only a variadic function can build, hence this wrapper.
    // The list must stay open until the call has returned.
    va_list args;
    va_start(args, fmt);
    int rc = pam_vprompt(pamh, style, response, fmt, args);
    va_end(args);
    return rc;
}

TEST_F(Prompt, SendsOneFormattedMessageAndHandsOverTheAnswer)
{
    script.answer("secret");
    char *response = nullptr;
    ASSERT_EQ(pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "%s %d: ", "Code", 7), PAM_SUCCESS);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, "secret");
    // On success the answer belongs to the caller, who releases it with free.
    std::free(response);
    ASSERT_EQ(script.calls(), 1);
    EXPECT_EQ(script.shown(0).num_msg, 1);
    EXPECT_EQ(script.shown(0).style, PAM_PROMPT_ECHO_OFF);
    EXPECT_STREQ(script.shown(0).text, "Code 7: ");
}

TEST_F(Prompt, VariadicListFormIsTheSameCall)
{
    script.answer("bob");
    char *response = nullptr;
    ASSERT_EQ(vprompt_through(pamh, PAM_PROMPT_ECHO_ON, &response, "login %s", "here"),
              PAM_SUCCESS);
    EXPECT_STREQ(response, "bob");
    std::free(response);
    EXPECT_EQ(script.shown(0).style, PAM_PROMPT_ECHO_ON);
    EXPECT_STREQ(script.shown(0).text, "login here");
}

TEST_F(Prompt, InfoAndErrorSendTheirStylesAndDropAnyAnswer)
{
    ScriptedConversation::Reply chatty;
    chatty.answers[0] = "unasked";  // freed by the library, never handed out
    script.script(chatty);
    script.script(ScriptedConversation::Reply{});
    EXPECT_EQ(pam_info(pamh, "hello %s", "you"), PAM_SUCCESS);
    EXPECT_EQ(pam_error(pamh, "bad %d", 3), PAM_SUCCESS);
    ASSERT_EQ(script.calls(), 2);
    EXPECT_EQ(script.shown(0).style, PAM_TEXT_INFO);
    EXPECT_STREQ(script.shown(0).text, "hello you");
    EXPECT_EQ(script.shown(1).style, PAM_ERROR_MSG);
    EXPECT_STREQ(script.shown(1).text, "bad 3");
}

TEST_F(Prompt, InfoStyleMayAnswerNothing)
{
    ScriptedConversation::Reply none;
    none.entries = 0;
    script.script(none);
    // Starts as a non-null junk value, so the null seen afterwards must have been written by the
    // call. It is never dereferenced.
    char *response = reinterpret_cast<char *>(1);
    EXPECT_EQ(pam_prompt(pamh, PAM_TEXT_INFO, &response, "note"), PAM_SUCCESS);
    EXPECT_EQ(response, nullptr);
}

TEST_F(Prompt, WithoutConversationIsASystemError)
{
    pamh->conv = nullptr;
    char *response = reinterpret_cast<char *>(1);
    EXPECT_EQ(pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "Password: "), PAM_SYSTEM_ERR);
    EXPECT_EQ(response, nullptr);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_prompt: no conversation function")) << logcap::dump();
    // The second form of a missing conversation: the record exists but its function pointer is
    // null. It must be refused like the null record above.
    pam_conv empty{nullptr, nullptr};
    pamh->conv = &empty;
    EXPECT_EQ(pam_info(pamh, "x"), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_info: no conversation function")) << logcap::dump();
}

TEST_F(Prompt, QuestionWithNowhereToPutTheAnswerIsRefusedBeforeAsking)
{
    EXPECT_EQ(pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, nullptr, "Password: "), PAM_SYSTEM_ERR);
    EXPECT_EQ(script.calls(), 0);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_prompt: nowhere to place the response"))
        << logcap::dump();
}

TEST_F(Prompt, MessageLengthIsBoundedByTheConversationBuffer)
{
    // The limit counts the terminating null: with a buffer of 512 bytes, 511 characters still fit
    // and 512 are refused.
    const std::string longest(PAM_MAX_MSG_SIZE - 1, 'm');
    script.script(ScriptedConversation::Reply{});
    EXPECT_EQ(pam_info(pamh, "%s", longest.c_str()), PAM_SUCCESS);
    EXPECT_EQ(script.calls(), 1);

    const std::string too_long(PAM_MAX_MSG_SIZE, 'm');
    EXPECT_EQ(pam_info(pamh, "%s", too_long.c_str()), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_info: message of 512 bytes refused, the limit is 511"))
        << logcap::dump();
    EXPECT_EQ(pam_error(pamh, "%s", ""), PAM_SYSTEM_ERR);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_error: empty message refused")) << logcap::dump();
    // Still the one call from the longest accepted message, so neither refused message reached the
    // conversation.
    EXPECT_EQ(script.calls(), 1);
}

// Conversation outcomes that give no answer, as a table.
struct Outcome {
    const char *name;
    // What the scripted conversation returns, while expected is what pam_prompt must make of it.
    int code;
    int entries;         // 0: no response array at all
    const char *answer;  // first entry's resp
    int expected;
    const char *log;  // expected line, or null for none
    // Read only when log is set, so rows without a line carry 0.
    int priority;
};

// Found by argument-dependent lookup, so it must stay in the namespace of Outcome. It makes the
// test framework print a row by its name.
void PrintTo(const Outcome &outcome, std::ostream *os) { *os << outcome.name; }

class PromptOutcome : public Prompt, public ::testing::WithParamInterface<Outcome> {};

TEST_P(PromptOutcome, NoAnswerReachesTheCaller)
{
    const Outcome &c = GetParam();
    ScriptedConversation::Reply reply;
    reply.code = c.code;
    reply.entries = c.entries;
    reply.answers[0] = c.answer;
    script.script(reply);
    char *response = reinterpret_cast<char *>(1);
    EXPECT_EQ(pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "Password: "), c.expected);
    EXPECT_EQ(response, nullptr);
    if (c.log != nullptr) {
        EXPECT_TRUE(logcap::has(c.priority, c.log)) << logcap::dump();
    } else {
        // A row without a log line demands complete silence, so a stray message of any priority
        // fails it.
        EXPECT_EQ(logcap::count(), 0U) << logcap::dump();
    }
}

// Success without a usable answer becomes PAM_CONV_ERR, and so does an unrelated failure such as
// PAM_AUTH_ERR. PAM_BUF_ERR and PAM_CONV_AGAIN come back unchanged. In the last row an answer
// arrives together with a failure: it is withheld and logged as a warning, not an error.
INSTANTIATE_TEST_SUITE_P(
    Conversation, PromptOutcome,
    ::testing::Values(
        Outcome{"SuccessWithoutArray", PAM_SUCCESS, 0, nullptr, PAM_CONV_ERR,
                "pam pam_prompt: conversation returned no response", kErr},
        Outcome{"SuccessWithNullAnswer", PAM_SUCCESS, 1, nullptr, PAM_CONV_ERR,
                "pam pam_prompt: conversation returned no response", kErr},
        Outcome{"FailsPlain", PAM_CONV_ERR, 0, nullptr, PAM_CONV_ERR, nullptr, 0},
        Outcome{"OtherFailureFolds", PAM_AUTH_ERR, 0, nullptr, PAM_CONV_ERR, nullptr, 0},
        Outcome{"OutOfMemoryPassesThrough", PAM_BUF_ERR, 0, nullptr, PAM_BUF_ERR, nullptr, 0},
        Outcome{"WaitPassesThrough", PAM_CONV_AGAIN, 0, nullptr, PAM_CONV_AGAIN, nullptr, 0},
        Outcome{"FailsButAnswers", PAM_CONV_ERR, 1, "typed", PAM_CONV_ERR,
                "pam pam_prompt: unexpected response from failed conversation function",
                LOG_WARNING | LOG_AUTHPRIV}),
    [](const ::testing::TestParamInfo<Outcome> &param) { return std::string(param.param.name); });

TEST_F(Prompt, MoreAnswersThanAskedUsesOnlyTheFirst)
{
    ScriptedConversation::Reply reply;
    // Three entries come back for one message. Only entry 0 is handed over, so the caller has one
    // string to free.
    reply.entries = 3;
    reply.answers[0] = "first";
    reply.answers[1] = "second";
    reply.answers[2] = "third";
    script.script(reply);
    char *response = nullptr;
    ASSERT_EQ(pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &response, "Name: "), PAM_SUCCESS);
    EXPECT_STREQ(response, "first");
    std::free(response);
}

}  // namespace
