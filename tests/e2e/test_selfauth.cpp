// selfauth end to end: the real program, linked against the shared
// library built in this tree, reading the build-tree system root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run_process.h"
#include "sysroot.h"

namespace {

// What selfauth itself printed on standard error. Android's syslog writes
// to the log daemon, and to standard error, as "<program>: <line>", when
// there is none, as on the runtime the suite runs on there: those lines are
// the library's log, not the program's words.
std::string own_words(const std::string &err)
{
#ifdef PAM_TEST_LOG_ON_STDERR
    // The prefix is the program's full path, so its own lines, which begin with "Oops: " or
    // "Invalid userid: ", do not match and are kept.
    const std::string log_prefix = std::string(SELFAUTH_PATH) + ": ";
    std::string kept;
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        // Moves past the newline so that kept lines retain it. The npos test comes first because
        // npos + 1 wraps to 0, which would restart the loop at the beginning for ever.
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, log_prefix.size(), log_prefix) != 0) {
            kept += err.substr(start, end - start);
        }
        start = end;
    }
    return kept;
#else
    return err;
#endif
}

// Clears the configuration before and after each test, so a stack written by one test cannot
// decide the outcome of another.
class Selfauth : public ::testing::Test {
protected:
    void SetUp() override
    {
        sysroot::clear_config();
    }
    void TearDown() override { sysroot::clear_config(); }

    static void configure(const std::string &selfauth_stack)
    {
        // The file name has to equal the service name that the program passes to pam_start.
        sysroot::write_file(std::string(PAM_CONFIG_D) + "/selfauth", selfauth_stack);
    }
};

// True when every directory above `path` lets any user pass, so a process
// switched to an id without an account can still start the program.
bool reachable_by_anyone(const std::string &path)
{
    // Walks upward from the directory holding the file: for /a/b/prog it checks /a/b, /a and then
    // /. A directory that cannot be examined counts as closed.
    for (std::string dir = sysroot::parent_dir(path);; dir = sysroot::parent_dir(dir)) {
        struct stat info{};
        if (stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        // Tested after the permission check, so the topmost directory is checked too before the
        // walk ends.
        if (dir == "/" || dir == ".") {
            return true;
        }
    }
}

const std::string kGrant = std::string("auth required ") + PERMIT_MODULE + "\n";
const std::string kDeny = std::string("auth required ") + DENY_MODULE + "\n";

// One configuration, and what selfauth does with it: its exit status,
// nothing on standard output, and its own words on standard error.
struct StackCase {
    const char *name;
    const char *service;  // the file written, null for none at all
    std::string stack;
    int exit_status;
    const char *words;
};

void PrintTo(const StackCase &c, std::ostream *os) { *os << c.name; }

class SelfauthOutcome : public Selfauth, public ::testing::WithParamInterface<StackCase> {};

TEST_P(SelfauthOutcome, ExitStatusAndWordsFollowTheStack)
{
    const StackCase &c = GetParam();
    if (c.service != nullptr) {
        sysroot::write_file(std::string(PAM_CONFIG_D) + "/" + c.service, c.stack);
    }
    proc::Outcome outcome = proc::run({SELFAUTH_PATH});
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(own_words(outcome.err), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, SelfauthOutcome,
    ::testing::Values(
        StackCase{"GrantingStackExitsZeroSilently", "selfauth", kGrant, 0, ""},
        StackCase{"DenyingStackPrintsTheResultMessage", "selfauth", kDeny, 1, "Oops: Authentication failure\n"},
        StackCase{"DenyingModuleChoosesTheCode", "selfauth",
                  std::string("auth required ") + DENY_MODULE + " code=10\n", 1,
                  "Oops: User not known to the underlying authentication module\n"},
        StackCase{"WithoutAnyConfigurationReportsSystemError", nullptr, "", 1, "Oops: System error\n"},
        StackCase{"FallsBackToTheOtherService", "other", kGrant, 0, ""}),
    [](const ::testing::TestParamInfo<StackCase> &param) { return std::string(param.param.name); });

// Each argument contradicts the configured stack, so an exit status that followed the argument
// would show up.
TEST_F(Selfauth, ArgumentsChangeNothing)
{
    configure(kGrant);
    EXPECT_EQ(proc::run({SELFAUTH_PATH, "--deny", "root"}).exit_status, 0);
    configure(kDeny);
    EXPECT_EQ(proc::run({SELFAUTH_PATH, "--grant"}).exit_status, 1);
}

TEST_F(Selfauth, UserWithoutAccountIsRefusedBeforeAnyPamCall)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching to an id without an account needs root";
    }
    if (proc::emulated()) {
        GTEST_SKIP() << "switching ids needs a forked child, which never runs under qemu-user here";
    }
    if (!reachable_by_anyone(SELFAUTH_PATH)) {
        GTEST_SKIP() << "the build tree is closed to other users, so no other id can start selfauth";
    }
    // The starting number has no meaning of its own; the loop moves on to the first id without an
    // account.
    uid_t unknown = 48213;
    while (getpwuid(unknown) != nullptr) {
        ++unknown;
    }
    // With a granting stack the program would exit 0 if it got as far as authenticating, so status
    // 1 with this message shows that the account lookup stopped it.
    configure(kGrant);
    proc::Options options;
    options.run_as_uid = static_cast<int>(unknown);
    proc::Outcome outcome = proc::run({SELFAUTH_PATH}, options);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(own_words(outcome.err), "Invalid userid: " + std::to_string(unknown) + "\n");
}

TEST_F(Selfauth, LoadsTheLibraryBuiltInThisTree)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "the loader's trace mode is not available under the emulator";
    }
    proc::Options options;
    // With this variable set, the dynamic loader lists the libraries it resolved and exits without
    // running main, so no stack is configured and the exit status is not checked.
    options.extra_env = {"LD_TRACE_LOADED_OBJECTS=1"};
    proc::Outcome outcome = proc::run({SELFAUTH_PATH}, options);
    EXPECT_NE(outcome.out.find(std::string("libpam.so.0 => ") + LIBPAM_PATH), std::string::npos)
        << outcome.out;
}

TEST_F(Selfauth, WholeTransactionIsCleanUnderValgrind)
{
#ifdef PAM_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer build cannot run under valgrind";
#endif
    if (std::string(VALGRIND_PROGRAM).empty() || proc::emulated()) {
        GTEST_SKIP() << "valgrind is not available here";
    }
    configure(kGrant);
    // Status 99 separates valgrind's findings from the program's own 0 and 1. Every kind of leak
    // counts as an error, including blocks still reachable at exit, so status 0 means both a
    // granted login and no findings.
    proc::Outcome outcome = proc::run({VALGRIND_PROGRAM, "--quiet", "--error-exitcode=99",
                                       "--leak-check=full", "--show-leak-kinds=all",
                                       "--errors-for-leak-kinds=all", SELFAUTH_PATH});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
}

}  // namespace
