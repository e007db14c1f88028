// Prefixed logging: who is named in front of a line, at what priority, and
// that the caller's text and errno come through untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include <security/pam_ext.h>

#include "log/pam_errno_format.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "record/pam_operations.h"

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

// The formats of a table are not literals; each is a fixed, trusted test format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void log_table_format(const char *format) { pam_syslog(nullptr, LOG_ERR, format); }

std::string printed(const char *format)
{
    char out[256];
    std::snprintf(out, sizeof out, format);
    return out;
}
#pragma GCC diagnostic pop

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
    for (const stack_operation &op : kPamOperations) {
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

// Android's printf family prints "%m" as a bare "m"; the library expands it
// itself, so these lines read the same on every C library.
TEST_F(Syslog, PercentMExpandedByTheLibraryNotLeftAsTheLetterM)
{
    const std::string eacces = std::strerror(EACCES);
    struct Case {
        const char *format;
        std::string expected;
    };
    const Case cases[] = {
        {"error opening x: %m", "pam error opening x: " + eacces},
        {"%m", "pam " + eacces},
        {"%m and %m", "pam " + eacces + " and " + eacces},
        {"100%% sure: %%m", "pam 100% sure: %m"},
        {"%%%m", "pam %" + eacces},
        {"%%%%m", "pam %%m"},
    };
    for (const Case &c : cases) {
        logcap::clear();
        errno = EACCES;
        log_table_format(c.format);
        EXPECT_EQ(errno, EACCES) << c.format;
        EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR, c.expected))
            << c.format << "\n" << logcap::dump();
    }
}

TEST_F(Syslog, PercentMMixesWithOtherConversionsAndVaList)
{
    errno = ENOENT;
    log_through_va_list(&running("mymod", "svc", CHOICE_AUTHENTICATE), LOG_ERR,
                        "%s: %m (%d)", "open", 2);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(logcap::has(kAuthpriv | LOG_ERR,
                            std::string("mymod(svc:auth): open: ") + std::strerror(ENOENT) + " (2)"))
        << logcap::dump();
}

// An error text is not a format: a '%' in it must print as itself. No errno's
// text holds one, so the rewrite is given such a text directly.
TEST_F(Syslog, PercentInsideTheErrorTextPrintsAsItself)
{
    const ErrnoFormat format("a %m b %%m", std::string_view("50%s %n%"));
    ASSERT_NE(format.get(), nullptr);
    EXPECT_EQ(printed(format.get()), "a 50%s %n% b %m");
}

// Past its stack buffer the rewritten format moves to the heap.
TEST_F(Syslog, PercentMInAFormatLongerThanTheStackBuffer)
{
    const std::string filler(2000, 'x');
    const std::string format = filler + " %m %%m";
    errno = EPERM;
    log_table_format(format.c_str());
    EXPECT_EQ(errno, EPERM);
    const std::string expected = "pam " + filler + " " + std::strerror(EPERM) + " %m";
    ASSERT_EQ(logcap::count(), 1u);
    // The capture keeps 2047 characters of a line.
    EXPECT_EQ(logcap::lines()[0].text, expected.substr(0, 2047));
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
