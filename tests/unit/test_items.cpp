// Items on the handle: copies, caller rules for the tokens, the conversation
// record, the delay function and the X-authorisation record.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "scripted_conversation.h"
#include "test_handle.h"

namespace {

// Checks that what pam_set_item stores on a handle is what pam_get_item hands back, and who may do
// so. Most tests set an item, read the handle's own pointer through get_string or get_xauth, and
// compare both its address and its content with the caller's, which tells a copy from a shared
// pointer. Token tests switch the handle to the module role with as_module, because the
// application role is refused. Some tests write handle fields directly first, so that a later
// change can be put down to the call under test. Captured log lines are cleared before each test
// and show whether a refusal was silent or reported.
constexpr int kAuthpriv = LOG_AUTHPRIV;

// Returns the handle's own pointer, not a copy, so callers can compare addresses and pass it back.
// It goes stale once the item is replaced or cleared. EXPECT is used because ASSERT cannot return
// from a non-void function.
const char *get_string(pam_handle_t *h, int code)
{
    const void *value = nullptr;
    EXPECT_EQ(pam_get_item(h, code, &value), PAM_SUCCESS);
    return static_cast<const char *>(value);
}

class Items : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }
    // googletest builds a new fixture for every test and parameter, so no item carries over from
    // one to the next.
    TestHandle h{{.environment = true}};
};

class StringItems : public Items, public ::testing::WithParamInterface<int> {};

TEST_P(StringItems, AreCopiedHandedBackAndClearedByNull)
{
    int code = GetParam();
    char value[] = "tty7-host";
    ASSERT_EQ(pam_set_item(h, code, value), PAM_SUCCESS);
    value[0] = 'X';  // the handle keeps its own copy
    const char *stored = get_string(h, code);
    ASSERT_NE(stored, nullptr);
    // Compares addresses, while the next check compares text; together they show a separate copy
    // with the original content.
    EXPECT_NE(stored, value);
    EXPECT_STREQ(stored, "tty7-host");

    // Handing back the stored pointer is a no-op: no copy, no free.
    EXPECT_EQ(pam_set_item(h, code, stored), PAM_SUCCESS);
    EXPECT_EQ(get_string(h, code), stored);
    EXPECT_STREQ(stored, "tty7-host");

    EXPECT_EQ(pam_set_item(h, code, nullptr), PAM_SUCCESS);
    EXPECT_EQ(get_string(h, code), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryStringItem, StringItems,
                         ::testing::Values(PAM_SERVICE, PAM_USER, PAM_TTY, PAM_RHOST, PAM_RUSER,
                                           PAM_USER_PROMPT, PAM_XDISPLAY, PAM_AUTHTOK_TYPE));

TEST_F(Items, ServiceNameIsLowerCasedAndAlwaysMarksChainsUnloaded)
{
    // Set by hand, with no configuration read, so that finding 0 afterwards shows that
    // pam_set_item reset it.
    h->service_table.handlers_loaded = 1;
    ASSERT_EQ(pam_set_item(h, PAM_SERVICE, "Log-IN_Z9"), PAM_SUCCESS);
    const char *stored = get_string(h, PAM_SERVICE);
    EXPECT_STREQ(stored, "log-in_z9");
    EXPECT_EQ(h->service_table.handlers_loaded, 0);

    h->service_table.handlers_loaded = 1;
    // Passing the stored pointer back leaves the string where it is, yet the chains must still be
    // marked unloaded. A shortcut for an unchanged pointer must not skip that step.
    ASSERT_EQ(pam_set_item(h, PAM_SERVICE, stored), PAM_SUCCESS);
    EXPECT_EQ(get_string(h, PAM_SERVICE), stored);
    EXPECT_EQ(h->service_table.handlers_loaded, 0);
}

TEST_F(Items, ServiceNameFoldsOnlyAsciiLetters)
{
    // Byte 0xC9 is a capital letter in Latin-1, so a locale-aware fold could change it; here just
    // the T between the two becomes t. The hex escape ends at T because T is not a hex digit.
    ASSERT_EQ(pam_set_item(h, PAM_SERVICE, "\xC9T\xC9"), PAM_SUCCESS);
    EXPECT_STREQ(get_string(h, PAM_SERVICE), "\xC9t\xC9");
}

TEST_F(Items, UserPromptAndConversationClearAFailedUserRequest)
{
    static const pam_conv conv{};
    struct Case {
        int code;
        const void *value;
    } cases[] = {{PAM_USER, "alice"}, {PAM_USER_PROMPT, "who?"}, {PAM_CONV, &conv}};
    for (const Case &c : cases) {
        // Put back on each round, so every item has to clear the failure by itself.
        h->resume_state.fail_user = PAM_CONV_ERR;
        ASSERT_EQ(pam_set_item(h, c.code, c.value), PAM_SUCCESS) << c.code;
        EXPECT_EQ(h->resume_state.fail_user, 0) << c.code;
    }
    // Also when the stored pointer is passed back unchanged.
    h->resume_state.fail_user = PAM_CONV_ERR;
    ASSERT_EQ(pam_set_item(h, PAM_USER, get_string(h, PAM_USER)), PAM_SUCCESS);
    EXPECT_EQ(h->resume_state.fail_user, 0);
    // Other items leave the failure in place.
    h->resume_state.fail_user = PAM_CONV_ERR;
    ASSERT_EQ(pam_set_item(h, PAM_TTY, "tty1"), PAM_SUCCESS);
    EXPECT_EQ(h->resume_state.fail_user, PAM_CONV_ERR);
}

TEST_F(Items, CodesOutsideTheItemsAreRefusedAndReadAsNull)
{
    // 0 and 14 sit directly on either side of the valid codes, which run from PAM_SERVICE (1) to
    // PAM_AUTHTOK_TYPE (13).
    for (int code : {0, -1, 14, 1000}) {
        EXPECT_EQ(pam_set_item(h, code, "x"), PAM_BAD_ITEM) << code;
        // Starts non-null so that the null found afterwards must have been written by the refused
        // call.
        const void *value = "not touched";
        EXPECT_EQ(pam_get_item(h, code, &value), PAM_BAD_ITEM) << code;
        EXPECT_EQ(value, nullptr) << code;
    }
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

class TokenItems : public Items, public ::testing::WithParamInterface<int> {};

TEST_P(TokenItems, AreRefusedToTheApplicationWithoutAMessage)
{
    int code = GetParam();
    // The result is not checked here; the final read as a module fails if this store did not work.
    h.as_module([&] { return pam_set_item(h, code, "secret"); });
    EXPECT_EQ(pam_set_item(h, code, "other"), PAM_BAD_ITEM);
    EXPECT_EQ(pam_set_item(h, code, nullptr), PAM_BAD_ITEM);
    const void *value = "not touched";
    EXPECT_EQ(pam_get_item(h, code, &value), PAM_BAD_ITEM);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
    // The refused calls changed nothing.
    h.as_module([&] { EXPECT_STREQ(get_string(h, code), "secret"); });
}

TEST_P(TokenItems, AreCopiedForModulesAndClearedByNull)
{
    int code = GetParam();
    // A failing ASSERT inside the lambda leaves the lambda, not the test body.
    h.as_module([&] {
        char secret[] = "hunter2";
        ASSERT_EQ(pam_set_item(h, code, secret), PAM_SUCCESS);
        const char *stored = get_string(h, code);
        EXPECT_NE(stored, secret);
        EXPECT_STREQ(stored, "hunter2");
        EXPECT_EQ(pam_set_item(h, code, stored), PAM_SUCCESS);
        EXPECT_EQ(get_string(h, code), stored);
        EXPECT_EQ(pam_set_item(h, code, nullptr), PAM_SUCCESS);
        EXPECT_EQ(get_string(h, code), nullptr);
    });
}

TEST_P(TokenItems, ReplacedByAPartOfItselfKeepsThatText)
{
    // The new value is copied before the old token is wiped.
    int code = GetParam();
    h.as_module([&] {
        ASSERT_EQ(pam_set_item(h, code, "old-secret"), PAM_SUCCESS);
        // Skips "old-", so the pointer lands inside the stored token at "secret". It differs from
        // the stored pointer itself, so the unchanged-pointer case does not apply and a real
        // replacement takes place.
        const char *tail = get_string(h, code) + 4;
        ASSERT_EQ(pam_set_item(h, code, tail), PAM_SUCCESS);
        EXPECT_STREQ(get_string(h, code), "secret");
    });
}

INSTANTIATE_TEST_SUITE_P(BothTokens, TokenItems, ::testing::Values(PAM_AUTHTOK, PAM_OLDAUTHTOK));

TEST_F(Items, ConversationRecordIsCopiedAndNullIsRefused)
{
    int appdata = 0;
    // Each result code instantiates its own function, so the address alone tells which
    // conversation the handle holds.
    pam_conv mine{fixed_result_conversation<PAM_SUCCESS>, &appdata};
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &mine), PAM_SUCCESS);
    // The handle does not follow the application's record.
    mine.conv = fixed_result_conversation<PAM_CONV_ERR>;

    const void *value = nullptr;
    ASSERT_EQ(pam_get_item(h, PAM_CONV, &value), PAM_SUCCESS);
    const auto *stored = static_cast<const pam_conv *>(value);
    ASSERT_NE(stored, &mine);
    EXPECT_EQ(stored->conv, &fixed_result_conversation<PAM_SUCCESS>);
    EXPECT_EQ(stored->appdata_ptr, &appdata);

    EXPECT_EQ(pam_set_item(h, PAM_CONV, nullptr), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(LOG_ERR | kAuthpriv, "pam pam_set_item: attempt to set conv() to NULL"))
        << logcap::dump();
    ASSERT_EQ(pam_get_item(h, PAM_CONV, &value), PAM_SUCCESS);
    // The same address as before: the refused null left the earlier record in place, where string
    // items would have been cleared.
    EXPECT_EQ(value, stored);
}

// Serves just as an address to compare; its body does nothing.
void delay_fn(int, unsigned int, void *) {}

TEST_F(Items, DelayFunctionIsStoredAsThePointerItself)
{
    ASSERT_EQ(pam_set_item(h, PAM_DELAY_FN, reinterpret_cast<const void *>(&delay_fn)), PAM_SUCCESS);
    EXPECT_EQ(h->fail_delay.delay_fn, &delay_fn);
    const void *value = nullptr;
    ASSERT_EQ(pam_get_item(h, PAM_DELAY_FN, &value), PAM_SUCCESS);
    EXPECT_EQ(value, reinterpret_cast<const void *>(&delay_fn));
    ASSERT_EQ(pam_set_item(h, PAM_DELAY_FN, nullptr), PAM_SUCCESS);
    EXPECT_EQ(h->fail_delay.delay_fn, nullptr);
}

// Refers to the record inside the handle, not a snapshot, so a reference kept by a test shows the
// effect of later pam_set_item calls.
const pam_x_auth_record &get_xauth(pam_handle_t *h)
{
    const void *value = nullptr;
    EXPECT_EQ(pam_get_item(h, PAM_XAUTHDATA, &value), PAM_SUCCESS);
    EXPECT_EQ(value, &h->xauth);
    return *static_cast<const pam_x_auth_record *>(value);
}

bool xauth_is_empty(pam_handle_t *h)
{
    const pam_x_auth_record &x = get_xauth(h);
    return x.name_len == 0 && x.name == nullptr && x.data_len == 0 && x.data == nullptr;
}

TEST_F(Items, XAuthRecordGetsOwnCopiesOfNameAndData)
{
    char name[] = "MIT-MAGIC-COOKIE-1";
    char data[] = {'\x01', '\0', '\x7f', '\xff'};
    // The name has 18 characters, so 99 cannot be its measured length. The data holds a zero byte,
    // so its 4 bytes must be copied by data_len and not as a string.
    pam_x_auth_record rec{99, name, 4, data};  // name_len is kept as given
    ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &rec), PAM_SUCCESS);
    std::memset(data, 0, sizeof data);

    const pam_x_auth_record &x = get_xauth(h);
    EXPECT_EQ(x.name_len, 99);
    EXPECT_NE(x.name, name);
    EXPECT_STREQ(x.name, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(x.data_len, 4);
    ASSERT_NE(x.data, data);
    EXPECT_EQ(std::memcmp(x.data, "\x01\0\x7f\xff", 4), 0);

    // Setting the handle's own record is a no-op.
    EXPECT_EQ(pam_set_item(h, PAM_XAUTHDATA, &x), PAM_SUCCESS);
    EXPECT_STREQ(get_xauth(h).name, "MIT-MAGIC-COOKIE-1");

    // A copy of the handle's record (same name and data pointers) is taken
    // before the old name and data are released.
    pam_x_auth_record again = x;
    // Shortens the data from 4 bytes to 2, so just the first two may be compared afterwards.
    again.data_len = 2;
    ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &again), PAM_SUCCESS);
    EXPECT_STREQ(get_xauth(h).name, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(std::memcmp(get_xauth(h).data, "\x01\0", 2), 0);
}

TEST_F(Items, XAuthRecordWithoutNameOrDataLeavesTheItemEmpty)
{
    char name[] = "n";
    char data[] = "d";
    pam_x_auth_record good{1, name, 1, data};
    pam_x_auth_record bad_cases[] = {{1, nullptr, 1, data}, {1, name, 1, nullptr}};
    for (const pam_x_auth_record &bad : bad_cases) {
        // Refilled on each round, so the empty item afterwards shows that a failed set discards
        // the old record instead of keeping it.
        ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &good), PAM_SUCCESS);
        EXPECT_EQ(pam_set_item(h, PAM_XAUTHDATA, &bad), PAM_BUF_ERR);
        EXPECT_TRUE(xauth_is_empty(h));
    }
}

TEST_F(Items, NullXAuthRecordClearsTheItem)
{
    char name[] = "n";
    char data[] = "d";
    pam_x_auth_record rec{1, name, 1, data};
    ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &rec), PAM_SUCCESS);
    EXPECT_EQ(pam_set_item(h, PAM_XAUTHDATA, nullptr), PAM_SUCCESS);
    EXPECT_TRUE(xauth_is_empty(h));
}

TEST_F(Items, GetItemWithoutAPlaceForTheValueIsRefused)
{
    // The null here is the output pointer, not the item's value, so the call is refused and logged
    // even for a valid code.
    EXPECT_EQ(pam_get_item(h, PAM_USER, nullptr), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(LOG_ERR | kAuthpriv, "pam pam_get_item: nowhere to place requested item"))
        << logcap::dump();
}

}  // namespace
