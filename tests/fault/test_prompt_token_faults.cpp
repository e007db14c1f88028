// Allocation failures in prompts and token retrieval: every failure ends in
// a clear result, leaks nothing, and no typed secret is left readable in
// memory given back to the allocator.
#include <gtest/gtest.h>
#include <security/pam_ext.h>

#include <cstdlib>
#include <cstring>

#include "alloc_double.h"
#include "audit_double.h"
#include "scripted_conversation.h"
#include "freed_watch.h"
#include "log_capture.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

constexpr const char *kSecret = "Typed-S3cret-42";

// Every block freed while armed is searched for the typed secret.
class SecretWatch : public ::testing::Test {
protected:
    void SetUp() override { freedwatch::reset(kSecret); }
    void TearDown() override { freedwatch::stop(); }
};

// Some failures are absorbed inside the C library (a shrinking realloc in
// formatting keeps the larger block), so an injected run may still succeed.
void expect_memory_error_or_absorbed(int rc, long n)
{
    if (allocdbl::injected()) {
        EXPECT_TRUE(rc == PAM_BUF_ERR || rc == PAM_SUCCESS) << "failing allocation " << n
                                                            << ": " << rc;
    } else {
        EXPECT_EQ(rc, PAM_SUCCESS) << "failing allocation " << n;
    }
}

using PromptFaults = SecretWatch;

TEST_F(PromptFaults, EveryFailureIsAMemoryErrorWithoutLeaks)
{
    // Warm-up: the first log line and stream buffers allocate once.
    {
        ScriptedConversation script;
        script.answer(kSecret);
        pam_conv record = script.record();
        TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
        char *response = nullptr;
        pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "%s", "Password: ");
        _pam_wipe_free(response);
    }
    long points = allocdbl::sweep([](long n) {
        ScriptedConversation script;
        script.answer(kSecret);
        pam_conv record = script.record();
        TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
        char *response = nullptr;
        allocdbl::arm(n);
        int rc = pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "%s", "Password: ");
        _pam_wipe_free(response);
        allocdbl::disarm();
        expect_memory_error_or_absorbed(rc, n);
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "failing allocation " << n;
        return !::testing::Test::HasFailure();
    });
    EXPECT_GE(points, 2);  // the message and the conversation's answer
    EXPECT_FALSE(freedwatch::marker_freed());
}

TEST_F(PromptFaults, AnswersTheLibraryDropsAreWiped)
{
    ScriptedConversation script;
    ScriptedConversation::Reply unasked;
    unasked.answers[0] = kSecret;
    script.script(unasked);
    ScriptedConversation::Reply failed = unasked;
    failed.code = PAM_CONV_ERR;
    script.script(failed);
    pam_conv record = script.record();
    TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
    char *response = nullptr;
    allocdbl::arm(0);
    int info = pam_info(pamh, "note");
    int prompt = pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "Password: ");
    allocdbl::disarm();
    EXPECT_EQ(info, PAM_SUCCESS);
    EXPECT_EQ(prompt, PAM_CONV_ERR);
    EXPECT_EQ(allocdbl::live_blocks(), 0);
    EXPECT_FALSE(freedwatch::marker_freed());
}

using AuthTokFaults = SecretWatch;

// A new token typed twice during the update pass: prompt, store, retype.
int ask_new_token(long n, bool &stored_after)
{
    ScriptedConversation script;
    script.answer(kSecret);
    script.answer(kSecret);
    pam_conv record = script.record();
    TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
    pamh.in_update_pass();
    const char *token = nullptr;
    allocdbl::arm(n);
    int rc = pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr);
    stored_after = pamh->authtok != nullptr;
    // Releasing the stored token is part of what must leave nothing behind.
    pam_set_item(pamh, PAM_AUTHTOK, nullptr);
    allocdbl::disarm();
    return rc;
}

TEST_F(AuthTokFaults, EveryFailureLeavesNoTokenAndNoLeak)
{
    bool stored = false;
    ask_new_token(0, stored);  // warm-up
    long points = allocdbl::sweep([](long n) {
        bool stored_after = false;
        int rc = ask_new_token(n, stored_after);
        expect_memory_error_or_absorbed(rc, n);
        EXPECT_EQ(stored_after, rc == PAM_SUCCESS) << "failing allocation " << n;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "failing allocation " << n;
        return !::testing::Test::HasFailure();
    });
    EXPECT_GE(points, 5);  // two messages, two answers, the stored copy
    EXPECT_FALSE(freedwatch::marker_freed());
}

TEST_F(AuthTokFaults, MismatchWipesBothTypedTokens)
{
    ScriptedConversation script;
    script.answer(kSecret);
    script.answer("Typed-S3cret-43");
    script.script(ScriptedConversation::Reply{});
    pam_conv record = script.record();
    TestHandle pamh({.caller = CALLER_MODULE, .conversation = &record});
    pamh.in_update_pass();
    const char *token = nullptr;
    allocdbl::arm(0);
    int rc = pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr);
    allocdbl::disarm();
    EXPECT_EQ(rc, PAM_TRY_AGAIN);
    EXPECT_EQ(pamh->authtok, nullptr);
    EXPECT_EQ(allocdbl::live_blocks(), 0);
    EXPECT_FALSE(freedwatch::marker_freed());
}

// A whole password change through real modules: the current token, then
// the secret typed twice as the new one.
struct ChangeRun {
    int result = -1;
    bool tokens_cleared = false;
};

ChangeRun change_token(long n)
{
    ScriptedConversation script;
    script.answer("old-pw");
    script.answer(kSecret);
    script.answer(kSecret);
    pam_conv record = script.record();
    pam_handle_t *pamh = nullptr;
    ChangeRun run;
    if (pam_start("ext-fault", "alice", &record, &pamh) != PAM_SUCCESS) {
        return run;
    }
    allocdbl::arm(n);
    run.result = pam_chauthtok(pamh, 0);
    run.tokens_cleared = pamh->authtok == nullptr && pamh->oldauthtok == nullptr;
    pam_end(pamh, run.result);
    allocdbl::disarm();
    return run;
}

using ChangeTokenFaults = SecretWatch;

TEST_F(ChangeTokenFaults, EveryFailureClearsTokensLeaksNothingAndWipesTheNewToken)
{
    sysroot::clear_config();
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/ext-fault",
                        "password required pam_tokens.so password=old-pw new\n"
                        "password required pam_tokens.so password=old-pw new use_first_pass "
                        "use_authtok\n");
    auditdbl::reset();
    ChangeRun warm = change_token(0);
    ASSERT_EQ(warm.result, PAM_SUCCESS) << logcap::dump();
    long points = allocdbl::sweep([](long n) {
        auditdbl::reset();
        ChangeRun run = change_token(n);
        if (!allocdbl::injected()) {
            EXPECT_EQ(run.result, PAM_SUCCESS) << "failing allocation " << n;
        }
        EXPECT_NE(run.result, PAM_INCOMPLETE) << "failing allocation " << n;
        EXPECT_TRUE(run.tokens_cleared) << "failing allocation " << n;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "failing allocation " << n;
        return !::testing::Test::HasFailure();
    });
    EXPECT_GE(points, 10);
    EXPECT_FALSE(freedwatch::marker_freed());
    sysroot::clear_config();
}

}  // namespace
