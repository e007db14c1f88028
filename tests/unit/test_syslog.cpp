// Prefixed logging: who is named in front of a line, at what priority, and
// that the caller's text and errno come through untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <syslog.h>

#include <security/pam_ext.h>

#include "log_capture.h"
#include "pam_internal.h"
#include "pam_operations.h"

namespace {

constexpr int kAuthpriv = 80;

class Syslog : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }

    // A handle as the dispatch leaves it while `module` runs.
    pam_handle_t &running(const char *module, const char *service, int choice)
    {
        handle_.module_name = module;
        handle_.service = const_cast<char *>(service);
        handle_.current_choice = choice;
        return handle_;
    }

    pam_handle_t handle_{};
};

__attribute__((format(printf, 3, 4))) void log_through_va_list(const pam_handle_t *pamh,
                                                               int priority, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    pam_vsyslog(pamh, priority, fmt, args);
    va_end(args);
}

}  // namespace

TEST_F(Syslog, NullHandleGetsPamPrefix)
{
    pam_syslog(nullptr, LOG_ERR, "value %d", 7);
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR, "pam value 7")) << logcap::dump();
    EXPECT_EQ(logcap::count(), 1u);
}

TEST_F(Syslog, NoModuleRunningGetsPamPrefixWhateverServiceAndChoiceHold)
{
    pam_handle_t &h = running(nullptr, "selfauth", CHOICE_AUTHENTICATE);
    pam_syslog(&h, LOG_CRIT, "message");
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_CRIT, "pam message")) << logcap::dump();
}

TEST_F(Syslog, RunningModuleNamesModuleServiceAndOperation)
{
    struct Case {
        int choice;
        const char *expected;
    };
    const Case cases[] = {
        {CHOICE_AUTHENTICATE, "mymod(selfauth:auth): M"},
        {CHOICE_SETCRED, "mymod(selfauth:setcred): M"},
        {CHOICE_ACCT_MGMT, "mymod(selfauth:account): M"},
        {CHOICE_OPEN_SESSION, "mymod(selfauth:session): M"},
        {CHOICE_CLOSE_SESSION, "mymod(selfauth:session): M"},
        {CHOICE_CHAUTHTOK, "mymod(selfauth:chauthtok): M"},
        {0, "mymod(selfauth:): M"},
        {7, "mymod(selfauth:): M"},
        {-1, "mymod(selfauth:): M"},
    };
    for (const Case &c : cases) {
        logcap::clear();
        pam_syslog(&running("mymod", "selfauth", c.choice), LOG_WARNING, "M");
        EXPECT_TRUE(logcap::has(kAuthpriv | LOG_WARNING, c.expected))
            << "choice " << c.choice << "\n" << logcap::dump();
    }
}

// The logging object ships alone and keeps its own copy of the operation
// words; the copy must say what the library's operations table says.
TEST_F(Syslog, OperationWordsAgreeWithTheOperationsTable)
{
    for (const pam_operation &op : kPamOperations) {
        logcap::clear();
        pam_syslog(&running("mymod", "selfauth", op.choice), LOG_WARNING, "M");
        const std::string expected = std::string("mymod(selfauth:") + op.log_word + "): M";
        EXPECT_TRUE(logcap::has(kAuthpriv | LOG_WARNING, expected.c_str()))
            << op.entry_symbol << "\n" << logcap::dump();
    }
}

TEST_F(Syslog, RunningModuleWithoutServiceShowsUnknown)
{
    pam_syslog(&running("mymod", nullptr, CHOICE_AUTHENTICATE), LOG_ERR, "M");
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR, "mymod(<unknown>:auth): M")) << logcap::dump();
}

TEST_F(Syslog, FacilityBitsOfTheCallerAreKeptAndAuthprivOredIn)
{
    pam_syslog(nullptr, LOG_LOCAL0 | LOG_WARNING, "M");
    EXPECT_TRUE(logcap::has(LOG_LOCAL0 | kAuthpriv | LOG_WARNING, "pam M")) << logcap::dump();
}

TEST_F(Syslog, PercentInFormattedMessageIsLoggedVerbatim)
{
    // Were the message used as a format, "%s%n" would read and write through
    // arguments that do not exist.
    pam_syslog(&running("mymod", "svc", CHOICE_AUTHENTICATE), LOG_ERR, "%s", "100%s%n%%");
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR, "mymod(svc:auth): 100%s%n%%")) << logcap::dump();
}

TEST_F(Syslog, PercentMNamesTheCallersErrorAndErrnoSurvivesTheCall)
{
    errno = EACCES;
    pam_syslog(&running("mymod", "svc", CHOICE_SETCRED), LOG_ERR, "open: %m");
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR,
                            std::string("mymod(svc:setcred): open: ") + std::strerror(EACCES)))
        << logcap::dump();
}

TEST_F(Syslog, VaListFormAndHandleStayUnchanged)
{
    pam_handle_t &h = running("mymod", "svc", CHOICE_ACCT_MGMT);
    log_through_va_list(&h, LOG_ERR, "%s=%d", "answer", 42);
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR, "mymod(svc:account): answer=42")) << logcap::dump();
    EXPECT_STREQ(h.module_name, "mymod");
    EXPECT_STREQ(h.service, "svc");
    EXPECT_EQ(h.current_choice, CHOICE_ACCT_MGMT);
}
