// Result codes: message per code, configuration token per code, and the
// answer for codes outside the table.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "pam_internal.h"

namespace {

// Compares the library's result-code messages and configuration tokens with a separate copy kept
// here, one row per code in numeric order. The main test walks the rows by index and looks each
// code up through pam_strerror and _pam_token_table, so a row's position and its code must agree.
// The remaining tests cover the edges: the token slot after the last code, numbers outside the
// range, and lookups with and without a handle.
struct CodeRow {
    int code;
    // Not always the constant's name in lower case: PAM_AUTHTOK_RECOVERY_ERR has the token
    // "authtok_recover_err".
    const char *token;
    const char *message;
};

// The published contract, written out independently of the library's tables.
constexpr CodeRow kCodes[] = {
    {PAM_SUCCESS, "success", "Success"},
    {PAM_OPEN_ERR, "open_err", "Failed to load module"},
    {PAM_SYMBOL_ERR, "symbol_err", "Symbol not found"},
    {PAM_SERVICE_ERR, "service_err", "Error in service module"},
    {PAM_SYSTEM_ERR, "system_err", "System error"},
    {PAM_BUF_ERR, "buf_err", "Memory buffer error"},
    {PAM_PERM_DENIED, "perm_denied", "Permission denied"},
    {PAM_AUTH_ERR, "auth_err", "Authentication failure"},
    {PAM_CRED_INSUFFICIENT, "cred_insufficient",
     "Insufficient credentials to access authentication data"},
    {PAM_AUTHINFO_UNAVAIL, "authinfo_unavail",
     "Authentication service cannot retrieve authentication info"},
    {PAM_USER_UNKNOWN, "user_unknown", "User not known to the underlying authentication module"},
    {PAM_MAXTRIES, "maxtries", "Have exhausted maximum number of retries for service"},
    {PAM_NEW_AUTHTOK_REQD, "new_authtok_reqd",
     "Authentication token is no longer valid; new one required"},
    {PAM_ACCT_EXPIRED, "acct_expired", "User account has expired"},
    {PAM_SESSION_ERR, "session_err", "Cannot make/remove an entry for the specified session"},
    {PAM_CRED_UNAVAIL, "cred_unavail", "Authentication service cannot retrieve user credentials"},
    {PAM_CRED_EXPIRED, "cred_expired", "User credentials expired"},
    {PAM_CRED_ERR, "cred_err", "Failure setting user credentials"},
    {PAM_NO_MODULE_DATA, "no_module_data", "No module specific data is present"},
    {PAM_CONV_ERR, "conv_err", "Conversation error"},
    {PAM_AUTHTOK_ERR, "authtok_err", "Authentication token manipulation error"},
    {PAM_AUTHTOK_RECOVERY_ERR, "authtok_recover_err",
     "Authentication information cannot be recovered"},
    {PAM_AUTHTOK_LOCK_BUSY, "authtok_lock_busy", "Authentication token lock busy"},
    {PAM_AUTHTOK_DISABLE_AGING, "authtok_disable_aging", "Authentication token aging disabled"},
    {PAM_TRY_AGAIN, "try_again", "Failed preliminary check by password service"},
    {PAM_IGNORE, "ignore", "The return value should be ignored by PAM dispatch"},
    {PAM_ABORT, "abort", "Critical error - immediate abort"},
    {PAM_AUTHTOK_EXPIRED, "authtok_expired", "Authentication token expired"},
    {PAM_MODULE_UNKNOWN, "module_unknown", "Module is unknown"},
    {PAM_BAD_ITEM, "bad_item", "Bad item passed to pam_*_item()"},
    {PAM_CONV_AGAIN, "conv_again", "Conversation is waiting for event"},
    {PAM_INCOMPLETE, "incomplete", "Application needs to call libpam again"},
};

}  // namespace

TEST(ResultCodes, EveryCodeHasItsMessageAndTokenAtItsNumber)
{
    // Stops the build when a code is added without a row here. Otherwise the loop below, bounded
    // by PAM_RESULT_COUNT, would run past the end of kCodes.
    static_assert(sizeof kCodes / sizeof kCodes[0] == PAM_RESULT_COUNT);
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        const CodeRow &row = kCodes[i];
        SCOPED_TRACE(row.token);
        // Together with the row count this shows that the codes run from 0 to 31 with no gap or
        // duplicate; a swapped pair of rows fails here.
        EXPECT_EQ(row.code, i);
        EXPECT_STREQ(pam_strerror(nullptr, row.code), row.message);
        EXPECT_STREQ(_pam_token_table[row.code], row.token);
    }
}

TEST(ResultCodes, TokenTableEndsWithDefault)
{
    // The token table holds one entry more than there are codes: index 32 is the word "default",
    // which has no result code of its own.
    EXPECT_STREQ(_pam_token_table[PAM_RESULT_COUNT], "default");
}

TEST(ResultCodes, CodesOutsideTheTableAreUnknownNegativeOnesIncluded)
{
    // 32 is the first number past PAM_INCOMPLETE, which is 31. The negative values catch a lookup
    // that tests only the upper bound and would index before the table.
    for (int code : {32, 33, 1000, INT_MAX, -1, -32, INT_MIN}) {
        EXPECT_STREQ(pam_strerror(nullptr, code), "Unknown PAM error") << code;
    }
}

TEST(ResultCodes, HandleIsNotNeeded)
{
    pam_handle_t handle{};
    EXPECT_STREQ(pam_strerror(&handle, PAM_INCOMPLETE), "Application needs to call libpam again");
    // Compares the two pointers, not the text: with or without a handle, the same stored string
    // must come back.
    EXPECT_EQ(pam_strerror(&handle, PAM_AUTH_ERR), pam_strerror(nullptr, PAM_AUTH_ERR));
}
