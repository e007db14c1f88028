// The application's entry points beyond authentication: the checks made
// before any stack runs.
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <syslog.h>

#include <string>

#include "audit_double.h"
#include "log_capture.h"
#include "test_handle.h"

namespace {

// The four functions share one signature, handle and flags, so a pointer and a name are enough to
// run the same test on each.
struct EntryPoint {
    const char *name;
    int (*call)(pam_handle_t *, int);
};

// gtest finds this overload by argument lookup and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const EntryPoint &entry, std::ostream *os) { *os << entry.name; }

class ApplicationEntry : public ::testing::TestWithParam<EntryPoint> {
protected:
    void SetUp() override { logcap::clear(); }
};

TEST_P(ApplicationEntry, ModuleMayNotRunAStackFromInsideOne)
{
    auditdbl::reset();
    // The handle is marked as being inside a module, the state in which starting another stack
    // must be refused. The token is set in that state too, standing for one a running module still
    // needs.
    TestHandle pamh({.caller = CALLER_MODULE});
    ASSERT_EQ(pam_set_item(pamh, PAM_AUTHTOK, "in-use"), PAM_SUCCESS);
    EXPECT_EQ(GetParam().call(pamh, 0), PAM_SYSTEM_ERR);
    EXPECT_EQ(logcap::count(), 0U) << logcap::dump();
    // Refused before any stack or audit step, and the running module's
    // token is left alone.
    EXPECT_TRUE(auditdbl::records().empty());
    EXPECT_EQ(pamh->chauthtok_pass, 0);
    EXPECT_STREQ(pamh->authtok, "in-use");
}

// The last argument turns the function name into the test name, which may hold letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ApplicationEntry,
    ::testing::Values(EntryPoint{"pam_acct_mgmt", &pam_acct_mgmt},
                      EntryPoint{"pam_open_session", &pam_open_session},
                      EntryPoint{"pam_close_session", &pam_close_session},
                      EntryPoint{"pam_chauthtok", &pam_chauthtok}),
    [](const ::testing::TestParamInfo<EntryPoint> &param) {
        return std::string(param.param.name);
    });

// pam_chauthtok adds the pass flags itself when it calls the modules, so an application may not
// choose a pass. The last two values show that a permitted flag beside a pass flag does not help.
TEST(ChangeToken, PassFlagsFromTheApplicationAreRefused)
{
    for (int flags : {PAM_PRELIM_CHECK, PAM_UPDATE_AUTHTOK, PAM_PRELIM_CHECK | PAM_SILENT,
                      PAM_UPDATE_AUTHTOK | PAM_CHANGE_EXPIRED_AUTHTOK}) {
        logcap::clear();
        TestHandle pamh({.caller = CALLER_MODULE});
        // With the caller left as a module the call would be refused for that reason, without
        // reaching the flag check meant here.
        pamh->caller = CALLER_APPLICATION;
        EXPECT_EQ(pam_chauthtok(pamh, flags), PAM_SYSTEM_ERR) << flags;
        EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV,
                                "pam pam_chauthtok: PAM_PRELIM_CHECK or PAM_UPDATE_AUTHTOK set "
                                "by application"))
            << flags << "\n" << logcap::dump();
        EXPECT_EQ(pamh->chauthtok_pass, 0);
        EXPECT_EQ(pamh->current_choice, 0);  // no stack ran
    }
}

}  // namespace
