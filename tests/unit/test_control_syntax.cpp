// The bracketed control syntax: pairs become table entries; any malformed
// text logs where it went wrong and turns the whole table into ACTION_BAD.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <syslog.h>

#include "action_table.h"
#include "log_capture.h"
#include "pam_internal.h"

namespace {

// Facility and severity are combined because the tests match a captured line on its priority as
// well as its text.
constexpr int kErrPriority = LOG_AUTHPRIV | LOG_ERR;

class ControlSyntax : public ::testing::Test {
protected:
    // Captured log lines outlive a single test, so clearing them here is what lets a test assert
    // an exact count such as 0.
    void SetUp() override { logcap::clear(); }

    // Starts from a table that is entirely ACTION_UNDEF and lets pam_parse write into it in place,
    // so any entry the text does not reach still shows as undefined in the returned copy.
    static ActionTable parse(const char *text)
    {
        ActionTable t = action_table(ACTION_UNDEF);
        pam_parse(t.data(), text);
        return t;
    }
};

}  // namespace

TEST_F(ControlSyntax, NamedCodesGetTheirActionAndDefaultFillsTheRest)
{
    ActionTable expected = action_table(ACTION_DIE);
    expected[PAM_SUCCESS] = ACTION_OK;
    expected[PAM_NEW_AUTHTOK_REQD] = ACTION_OK;
    EXPECT_EQ(parse("success=ok new_authtok_reqd=ok default=die"), expected);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ControlSyntax, DefaultNeverOverridesAnEntrySetBeforeIt)
{
    ActionTable expected = action_table(ACTION_BAD);
    expected[PAM_SUCCESS] = ACTION_DONE;
    // Here default comes first and fills every entry, PAM_SUCCESS included, with ACTION_BAD; the
    // explicit pair then overwrites that one entry with ACTION_DONE.
    EXPECT_EQ(parse("default=bad success=done"), expected);
    // The second "default" finds nothing left to fill.
    EXPECT_EQ(parse("success=done default=bad default=ok"), expected);
}

TEST_F(ControlSyntax, LaterPairForTheSameCodeWins)
{
    ActionTable expected = action_table(ACTION_UNDEF);
    expected[PAM_AUTH_ERR] = ACTION_RESET;
    EXPECT_EQ(parse("auth_err=die auth_err=reset"), expected);
}

TEST_F(ControlSyntax, EveryActionWordAndJumpsAreStored)
{
    ActionTable expected = action_table(ACTION_UNDEF);
    expected[PAM_SUCCESS] = ACTION_IGNORE;
    expected[PAM_OPEN_ERR] = ACTION_OK;
    expected[PAM_SYMBOL_ERR] = ACTION_DONE;
    expected[PAM_SERVICE_ERR] = ACTION_BAD;
    expected[PAM_SYSTEM_ERR] = ACTION_DIE;
    expected[PAM_BUF_ERR] = ACTION_RESET;
    expected[PAM_PERM_DENIED] = 2;
    // INT32_MAX is the largest jump accepted; 2147483648, one more, is among the malformed cases
    // below.
    expected[PAM_INCOMPLETE] = INT32_MAX;
    EXPECT_EQ(parse("success=ignore open_err=ok symbol_err=done service_err=bad "
                    "system_err=die buf_err=reset perm_denied=2 incomplete=2147483647"),
              expected);
}

TEST_F(ControlSyntax, EveryTokenSelectsItsOwnEntry)
{
    // Names that share a beginning ("cred_expired"/"cred_err",
    // "authtok_err"/"auth_err") must still land on their own entry.
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        std::string text = std::string(_pam_token_table[code]) + "=7";
        ActionTable expected = action_table(ACTION_UNDEF);
        // The table is fresh for each code, so a token that matched the wrong name would show up
        // twice: its own entry still undefined and another holding 7.
        expected[static_cast<size_t>(code)] = 7;
        EXPECT_EQ(parse(text.c_str()), expected) << text;
    }
}

TEST_F(ControlSyntax, BlanksAroundEqualsAndNoBlankBetweenPairsAreAccepted)
{
    ActionTable expected = action_table(ACTION_BAD);
    expected[PAM_SUCCESS] = ACTION_OK;
    // Space, tab, vertical tab, form feed, carriage return and newline all count as blanks. The
    // expected table is built inline because this text has no default, unlike the one compared
    // next.
    EXPECT_EQ(parse(" \tsuccess \v= \f ok\r\n"), [] {
        ActionTable t = action_table(ACTION_UNDEF);
        t[PAM_SUCCESS] = ACTION_OK;
        return t;
    }());
    // An action word ends where its own letters end, so after "ok" parsing resumes directly at
    // "default".
    EXPECT_EQ(parse("success=okdefault=bad"), expected);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ControlSyntax, EmptyOrNullTextChangesNothing)
{
    EXPECT_EQ(parse(""), action_table(ACTION_UNDEF));
    EXPECT_EQ(parse("  \t "), action_table(ACTION_UNDEF));
    // A null pointer is accepted and treated like empty text: no entry changes and nothing is
    // logged.
    EXPECT_EQ(parse(nullptr), action_table(ACTION_UNDEF));
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ControlSyntax, MalformedTextLogsWhereAndMakesEveryEntryBad)
{
    struct Case {
        const char *text;
        const char *error;
        const char *rest;
    };
    // The third field is the text left when parsing stopped. A missing '=' is noticed after the
    // offending character is consumed, so "successful=ok" leaves "ul=ok" and "success:ok" leaves
    // "ok". A rejected zero is consumed too, while an oversized number is reported from its first
    // digit. 4294967297 is 2^32 + 1, which would become a jump of 1 if cut to 32 bits.
    const Case cases[] = {
        {"success=0", "expecting non-zero", ""},
        {"success=00 default=ok", "expecting non-zero", " default=ok"},
        {"success=ok foo=bad", "expecting return value", "foo=bad"},
        {"SUCCESS=ok", "expecting return value", "SUCCESS=ok"},
        {"success", "expecting return value", ""},
        {"success=ok default", "expecting return value", ""},
        {"success ", "expecting '='", ""},
        {"successful=ok", "expecting '='", "ul=ok"},
        {"success:ok", "expecting '='", "ok"},
        {"success=", "expecting action", ""},
        {"success=  ", "expecting action", ""},
        {"success=okay", "expecting return value", "ay"},
        {"success=OK", "expecting jump number", "OK"},
        {"success=-1", "expecting jump number", "-1"},
        // Jumps that do not fit a 32-bit int are refused, not wrapped.
        {"success=2147483648", "expecting jump number", "2147483648"},
        {"success=99999999999999999999999 default=ok", "expecting jump number",
         "99999999999999999999999 default=ok"},
        {"success=4294967297", "expecting jump number", "4294967297"},
    };
    for (const Case &c : cases) {
        // SetUp runs once per test, not per case, so the log must be emptied here for the count of
        // 1 below to hold.
        logcap::clear();
        ActionTable t = action_table(ACTION_UNDEF);
        t[PAM_AUTH_ERR] = ACTION_OK;  // set before: must not survive either
        pam_parse(t.data(), c.text);
        EXPECT_EQ(t, action_table(ACTION_BAD)) << c.text;
        const std::string line = std::string("pam pam_parse: ") + c.error + "; [..." + c.rest + "]";
        EXPECT_TRUE(logcap::has(kErrPriority, line)) << c.text << "\n" << logcap::dump();
        EXPECT_EQ(logcap::count(), 1u) << c.text;
    }
}

TEST_F(ControlSyntax, ErrorAfterValidPairsAlsoDiscardsThem)
{
    // Both valid pairs come before the error, yet their ACTION_OK entries must also end up as
    // ACTION_BAD.
    EXPECT_EQ(parse("success=ok new_authtok_reqd=ok foo=bad"), action_table(ACTION_BAD));
    EXPECT_TRUE(logcap::has(kErrPriority, "pam pam_parse: expecting return value; [...foo=bad]"))
        << logcap::dump();
}

TEST_F(ControlSyntax, FillUndefinedTouchesOnlyUndefinedEntries)
{
    ActionTable t = action_table(ACTION_UNDEF);
    t[PAM_SUCCESS] = ACTION_DONE;
    t[PAM_IGNORE] = ACTION_IGNORE;
    t[PAM_ABORT] = 3;
    // Unlike the error path, which overwrites the whole table, this fill must leave the three
    // entries set above alone, whether they hold an action or a jump count.
    _pam_fill_undefined_actions(t.data(), ACTION_BAD);
    ActionTable expected = action_table(ACTION_BAD);
    expected[PAM_SUCCESS] = ACTION_DONE;
    expected[PAM_IGNORE] = ACTION_IGNORE;
    expected[PAM_ABORT] = 3;
    EXPECT_EQ(t, expected);
}
