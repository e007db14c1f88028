// Local-account check: whether a user name starts a line of a passwd file.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>
#include <syslog.h>

#include <string>

#include "log_capture.h"
#include "util/pam_paths.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

class LocalAccount : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }

    int check(const std::string &passwd, const std::string &user)
    {
        std::string path = dir.write("passwd", passwd);
        return pam_modutil_check_user_in_passwd(handle, user.c_str(), path.c_str());
    }

    // True when a line at `priority` (with the logging facility) holds `text`.
    static bool logged(int priority, const std::string &text)
    {
        for (const logcap::Line &line : logcap::lines()) {
            if (line.priority == (priority | LOG_AUTHPRIV) &&
                line.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TestHandle handle{{.caller = CALLER_MODULE}};
    sysroot::TempDir dir;
};

TEST_F(LocalAccount, FirstFieldMustEqualTheWholeName)
{
    const std::string file = "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/:/bin/sh\n"
                             "alicex:x:1001:1001::/:/bin/sh\n";
    struct Case {
        const char *user;
        int result;
    };
    const Case cases[] = {
        {"alice", PAM_SUCCESS},  {"root", PAM_SUCCESS},      {"ali", PAM_PERM_DENIED},
        {"alicex", PAM_SUCCESS}, {"Alice", PAM_PERM_DENIED}, {"x", PAM_PERM_DENIED},
        {"bob", PAM_PERM_DENIED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check(file, c.user), c.result) << c.user;
    }
    EXPECT_EQ(check("alicex:x:1:1::/:/bin/sh\n", "alice"), PAM_PERM_DENIED);
    EXPECT_EQ(check("bob:x:1:1::/:/bin/sh\nalice:x:2:2::/:/bin/sh", "alice"), PAM_SUCCESS);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(LocalAccount, OnlyTheStartOfALongLineCounts)
{
    std::string filler(3000, 'f');
    // The user starts a line longer than one chunk: still found.
    EXPECT_EQ(check("alice:" + filler + "\n", "alice"), PAM_SUCCESS);
    // "alice:" sits right at the start of the second and third chunks of
    // one long line: never taken for the start of a line.
    std::string head = "bob:" + std::string(1023 - 4, 'h');
    std::string line = head + "alice:" + std::string(1023 - 6, 'h') + "alice:tail\n";
    EXPECT_EQ(check(line, "alice"), PAM_PERM_DENIED);
    EXPECT_EQ(check(line + "alice:x:1:1::/:/bin/sh\n", "alice"), PAM_SUCCESS);
    // A line of exactly one chunk's worth, newline included, is whole: the
    // next line is tested.
    EXPECT_EQ(check("bob:" + std::string(1018, 'h') + "\nalice:x\n", "alice"), PAM_SUCCESS);
    // End of file inside a long line ends the search.
    EXPECT_EQ(check("alice:" + filler, "alice"), PAM_SUCCESS);
    EXPECT_EQ(check("bob:" + filler, "alice"), PAM_PERM_DENIED);
}

TEST_F(LocalAccount, NamesOfOneChunkLessOneAreLookedUpLongerOnesRefused)
{
    std::string name1022(1022, 'n');
    EXPECT_EQ(check(name1022 + ":x:1:1::/:/bin/sh\n", name1022), PAM_SUCCESS);
    EXPECT_EQ(check("other:x\n", name1022), PAM_PERM_DENIED);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();

    std::string name1023(1023, 'n');
    EXPECT_EQ(check(name1023 + ":x:1:1::/:/bin/sh\n", name1023), PAM_SERVICE_ERR);
    EXPECT_TRUE(logged(LOG_NOTICE, "user name is too long")) << logcap::dump();
}

TEST_F(LocalAccount, BadNamesAreAnsweredInOrderWithoutReadingTheFile)
{
    const char *missing = "/nonexistent/pam-test/passwd";
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "", missing), PAM_SERVICE_ERR);
    EXPECT_TRUE(logged(LOG_NOTICE, "user name is not valid")) << logcap::dump();
    logcap::clear();

    // Too long wins over the colon.
    std::string long_colon = std::string(1030, 'n') + ":";
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, long_colon.c_str(), missing),
              PAM_SERVICE_ERR);
    EXPECT_TRUE(logged(LOG_NOTICE, "user name is too long")) << logcap::dump();
    logcap::clear();

    // A colon is refused silently, before the (missing) file is opened.
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "ali:ce", missing), PAM_PERM_DENIED);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();

    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, nullptr, missing), PAM_SERVICE_ERR);
}

TEST_F(LocalAccount, UnreadableFileIsAServiceError)
{
    const char *missing = "/nonexistent/pam-test/passwd";
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "alice", missing), PAM_SERVICE_ERR);
    EXPECT_TRUE(logged(LOG_ERR,
                       std::string("error opening ") + missing + ": No such file or directory"))
        << logcap::dump();
}

TEST_F(LocalAccount, DefaultFileIsTheSystemPasswdFile)
{
    sysroot::write_file(PAM_PASSWD_FILE, "alice:x:1000:1000::/:/bin/sh\n");
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "alice", nullptr), PAM_SUCCESS);
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "bob", nullptr), PAM_PERM_DENIED);
    sysroot::remove_tree(PAM_PASSWD_FILE);
    EXPECT_EQ(pam_modutil_check_user_in_passwd(handle, "alice", nullptr), PAM_SERVICE_ERR);
    EXPECT_TRUE(logged(LOG_ERR, std::string("error opening ") + PAM_PASSWD_FILE))
        << logcap::dump();
}

}  // namespace
