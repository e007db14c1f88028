// Cached account lookups: the growing one-block lookup, the records of the
// id lookup, and the counter keys under which records stay on the handle.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account_double.h"
#include "lookup_block.h"
#include "pam_paths.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

using Sizes = std::vector<size_t>;

// Only the gecos length varies, and through it the string area a lookup needs: 10 characters fit
// in 1024 bytes, 2000 need the 16384 area, 20000 the 262144 area. The id 1500 is what the id
// lookups in the tests ask for.
accountdbl::Account alice(size_t gecos_length = 10)
{
    return {"alice", 1500, 1500, "x", std::string(gecos_length, 'g'), "/home/alice", "/bin/sh"};
}

// The double's accounts, scripted failures and recorded area sizes outlive a single test, so they
// are reset on both sides of each one. The login program is removed as well, because its presence
// on disk decides which shell an id lookup reports.
class AccountLookups : public ::testing::Test {
protected:
    void SetUp() override { accountdbl::reset(); }
    void TearDown() override
    {
        accountdbl::reset();
        sysroot::remove_tree(PAM_APP_LOGIN_SHELL);
    }
};

// One scripted lookup of alice. `areas` lists the string area offered at each attempt, in order;
// `errno_after` is compared only when `found` is false.
struct GrowthCase {
    const char *story;
    size_t gecos_length;  // decides how much string area the account needs
    int fail_err;         // scripted failures before the account answers
    int fail_times;
    bool fail_sets_errno;
    bool found;
    int errno_after;
    Sizes areas;
};

TEST_F(AccountLookups, StringAreaGrowsOnErangeAndEintrUpToThreeAttempts)
{
    // Each retry multiplies the area by 16: 1024, 16384, 262144. An interruption uses up an
    // attempt just as a short area does, so three EINTR failures end the lookup although the
    // account would have fitted the first area. EIO is not retried, which leaves a single area in
    // the list.
    const GrowthCase cases[] = {
        {"fits the first area", 10, 0, 0, true, true, 0, {1024}},
        {"needs the second area", 2000, 0, 0, true, true, 0, {1024, 16384}},
        {"needs the third area", 20000, 0, 0, true, true, 0, {1024, 16384, 262144}},
        {"needs more than the third", 300000, 0, 0, true, false, ERANGE, {1024, 16384, 262144}},
        {"interrupted once", 10, EINTR, 1, true, true, 0, {1024, 16384}},
        {"interrupted three times", 10, EINTR, 3, true, false, EINTR, {1024, 16384, 262144}},
        {"fails with another error", 10, EIO, 1, true, false, EIO, {1024}},
        // Platforms that report the error only by the result value.
        {"result-only ERANGE", 10, ERANGE, 1, false, true, 0, {1024, 16384}},
        {"result-only EIO", 10, EIO, 1, false, false, EIO, {1024}},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.story);
        // Area sizes and scripted failures accumulate in the double, so each case has to start
        // from an empty one.
        accountdbl::reset();
        accountdbl::add_account(alice(c.gecos_length));
        accountdbl::fail_next_lookups(c.fail_err, c.fail_times, c.fail_sets_errno);
        errno = 0;
        struct passwd *pw = pam_modutil_getpwnam(nullptr, "alice");
        // errno is copied before any gtest macro runs, since those may change it.
        int err = errno;
        EXPECT_EQ(accountdbl::area_sizes(), c.areas);
        ASSERT_EQ(pw != nullptr, c.found);
        if (pw == nullptr) {
            EXPECT_EQ(err, c.errno_after);
            continue;
        }
        EXPECT_STREQ(pw->pw_name, "alice");
        EXPECT_EQ(pw->pw_gecos, std::string(c.gecos_length, 'g'));
        // One block: the strings live right behind the record.
        auto *block = reinterpret_cast<char *>(pw);
        // This compares addresses, not text: the name must start at the first byte after the
        // struct. That layout is what lets the single free below release the record together with
        // its strings.
        EXPECT_EQ(pw->pw_name, block + sizeof(struct passwd));
        free(pw);
    }
}

TEST_F(AccountLookups, IdLookupGrowsTheSameWay)
{
    accountdbl::add_account(alice(2000));
    // With a null handle there is nowhere to keep the record, so it belongs to the caller, who
    // frees it.
    struct passwd *pw = pam_modutil_getpwuid(nullptr, 1500);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(accountdbl::area_sizes(), (Sizes{1024, 16384}));
    free(pw);
}

TEST_F(AccountLookups, UnknownUserGivesNullAfterOneAttemptWithErrnoZero)
{
    // A stale errno is planted so that the zero seen afterwards proves the lookup clears it.
    // Callers tell a missing account (null, errno 0) from a failed lookup (null, errno set) by
    // this value alone.
    errno = EBADF;
    EXPECT_EQ(pam_modutil_getpwnam(nullptr, "no-such-user-pam-test"), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(accountdbl::area_sizes(), (Sizes{1024}));

    // The shell choice calls access(), which fails here (no login program);
    // that must not turn a missing account into a lookup error.
    errno = EBADF;
    EXPECT_EQ(pam_modutil_getpwuid(nullptr, 4294967294u), nullptr);
    EXPECT_EQ(errno, 0);
}

TEST_F(AccountLookups, NameLookupReturnsThePlatformRecordOfRoot)
{
    // No account is registered with the double here, so root comes from the platform's own
    // database.
    struct passwd *pw = pam_modutil_getpwnam(nullptr, "root");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root");
    EXPECT_EQ(pw->pw_uid, 0u);
    EXPECT_EQ(pw->pw_gid, 0u);
    // The name lookup leaves the home directory as the platform gave it; only the id lookup
    // substitutes the application's.
    EXPECT_STRNE(pw->pw_dir, PAM_APP_HOME_DIR);
    free(pw);
}

TEST_F(AccountLookups, IdLookupRewritesPasswordGecosHomeAndShell)
{
    // The same root account as in the name lookup, but here only the name survives from the
    // compared strings. The shell is bash because no login program exists at this point.
    struct passwd *pw = pam_modutil_getpwuid(nullptr, 0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root");
    EXPECT_STREQ(pw->pw_passwd, "*");
    EXPECT_STREQ(pw->pw_gecos, "");
    EXPECT_STREQ(pw->pw_dir, PAM_APP_HOME_DIR);
    EXPECT_STREQ(pw->pw_shell, PAM_APP_BASH_SHELL);
    free(pw);
}

TEST_F(AccountLookups, IdLookupPicksTheLoginProgramOnlyWhenItIsExecutable)
{
    // The file exists after this call but carries no execute permission, so mere presence must not
    // select it. The chmod below is the only change between the two lookups, which pins the choice
    // to executability.
    sysroot::write_file(PAM_APP_LOGIN_SHELL, "#!/bin/sh\n");
    struct passwd *pw = pam_modutil_getpwuid(nullptr, 0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_shell, PAM_APP_BASH_SHELL);
    free(pw);

    ASSERT_EQ(chmod(PAM_APP_LOGIN_SHELL, 0755), 0);
    pw = pam_modutil_getpwuid(nullptr, 0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_shell, PAM_APP_LOGIN_SHELL);
    free(pw);
}

TEST_F(AccountLookups, NullUserNameIsALookupErrorNotAMissingAccount)
{
    errno = 0;
    EXPECT_EQ(pam_modutil_getpwnam(nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // No area was ever offered, so the null name is turned away before the platform is asked.
    // EINVAL sets this apart from an unknown user, which leaves errno at 0.
    EXPECT_TRUE(accountdbl::area_sizes().empty());
}

TEST(GroupById, FindsNoGroupAndClearsErrno)
{
    // The ids include 0, which ordinarily does have a group, and the largest 32-bit value. Null is
    // expected for all four, and the planted EIO must be gone each time.
    for (gid_t gid : {0u, 1u, 65534u, 4294967295u}) {
        pam_handle_t *no_handle = nullptr;
        errno = EIO;
        EXPECT_EQ(pam_modutil_getgrgid(no_handle, gid), nullptr);
        EXPECT_EQ(errno, 0);
    }
}

TEST(LookupCleanup, IgnoresNullAndFreesARecord)
{
    // The function has the signature of a data cleanup callback, so it must cope with null data,
    // and it must free a real block even when the status passed is an error.
    pam_modutil_cleanup(nullptr, nullptr, PAM_SUCCESS);
    pam_modutil_cleanup(nullptr, malloc(64), PAM_AUTH_ERR);  // leak checkers watch this
}

TEST(LookupKeys, BufferSizesLeaveRoomForTheLongestKey)
{
    // Keys as the lookups write them, with the last counter they may use.
    char key[128];
    // INT_MAX - 1 has ten digits, as many as a counter can have. For id 4294967295 the key is 21
    // characters of prefix, 10 of id, an underscore and 10 of counter: 42 in all, so the buffer
    // needs at least 43 bytes.
    for (long id : {0L, 7L, 10L, 4294967295L}) {
        int length = snprintf(key, sizeof key, "_pammodutil_getpwuid_%ld_%d", id, INT_MAX - 1);
        // snprintf returns the length without the terminating null, hence strictly less than the
        // buffer size.
        EXPECT_LT(static_cast<size_t>(length), lookup_id_key_size(static_cast<unsigned long>(id)))
            << key;
    }
    for (const char *name : {"", "a", "alice", "a-rather-long-account-name"}) {
        // Both prefixes are 21 characters long, which is why one size function can serve the
        // account and the group lookup. For "alice" the key takes 21 + 5 + 1 + 10 = 37 characters.
        for (const char *prefix : {"_pammodutil_getpwnam_", "_pammodutil_getgrnam_"}) {
            int length = snprintf(key, sizeof key, "%s%s_%d", prefix, name, INT_MAX - 1);
            EXPECT_LT(static_cast<size_t>(length), lookup_name_key_size(strlen(name))) << key;
        }
    }
}

// ---- records kept on the handle ------------------------------------------

class KeptLookups : public AccountLookups {
protected:
    // The caller must be a module, because records are kept as module data and an application is
    // refused that. The handle owns what is kept on it, so tests using it do not free the records
    // they get back.
    TestHandle handle{{.caller = CALLER_MODULE}};
};

TEST_F(KeptLookups, RepeatedLookupsKeepFreshRecordsUnderCountedKeys)
{
    accountdbl::add_account(alice());
    // The second lookup does not reuse the first record. It finds counter 0 taken and stores its
    // own under counter 1, so the pointer handed out earlier stays valid. The names come back
    // newest first.
    struct passwd *first = pam_modutil_getpwnam(handle, "alice");
    struct passwd *second = pam_modutil_getpwnam(handle, "alice");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(handle.data_names(),
              (std::vector<std::string>{"_pammodutil_getpwnam_alice_1",
                                        "_pammodutil_getpwnam_alice_0"}));
    const void *kept = nullptr;
    ASSERT_EQ(pam_get_data(handle, "_pammodutil_getpwnam_alice_0", &kept), PAM_SUCCESS);
    EXPECT_EQ(kept, first);
}

TEST_F(KeptLookups, TakenKeyMovesTheRecordToTheNextCounter)
{
    accountdbl::add_account(alice());
    static int other_module_data;
    // Occupies the key the lookup would try first. The data is static, so no cleanup function is
    // given for it.
    ASSERT_EQ(pam_set_data(handle, "_pammodutil_getpwnam_alice_0", &other_module_data, nullptr),
              PAM_SUCCESS);
    struct passwd *pw = pam_modutil_getpwnam(handle, "alice");
    ASSERT_NE(pw, nullptr);
    const void *kept = nullptr;
    ASSERT_EQ(pam_get_data(handle, "_pammodutil_getpwnam_alice_1", &kept), PAM_SUCCESS);
    EXPECT_EQ(kept, pw);
    // The foreign entry must still be there: storing under a key in use would replace its data, so
    // the lookup has to step past it.
    ASSERT_EQ(pam_get_data(handle, "_pammodutil_getpwnam_alice_0", &kept), PAM_SUCCESS);
    EXPECT_EQ(kept, &other_module_data);
}

TEST_F(KeptLookups, IdKeysPrintTheIdUnsigned)
{
    // Printed as a signed 32-bit number this id would appear as -1 in the key. In
    // "_pammodutil_getpwuid_0_0" the first zero is the id and the second the counter.
    accountdbl::add_account({"nobody32", 4294967295u, 1, "x", "", "/", "/bin/sh"});
    ASSERT_NE(pam_modutil_getpwuid(handle, 0), nullptr);
    ASSERT_NE(pam_modutil_getpwuid(handle, 4294967295u), nullptr);
    EXPECT_EQ(handle.data_names(),
              (std::vector<std::string>{"_pammodutil_getpwuid_4294967295_0",
                                        "_pammodutil_getpwuid_0_0"}));
}

TEST_F(KeptLookups, GroupByNameIsKeptUnderItsOwnKeys)
{
    accountdbl::add_group({"wheel", 10, {"alice", "bob"}});
    struct group *gr = pam_modutil_getgrnam(handle, "wheel");
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->gr_gid, 10u);
    ASSERT_NE(gr->gr_mem, nullptr);
    // Reading the second member checks that the pointer array and the strings behind it were both
    // carried into the kept record.
    EXPECT_STREQ(gr->gr_mem[1], "bob");
    ASSERT_NE(pam_modutil_getgrnam(handle, "wheel"), nullptr);
    EXPECT_EQ(handle.data_names(),
              (std::vector<std::string>{"_pammodutil_getgrnam_wheel_1",
                                        "_pammodutil_getgrnam_wheel_0"}));
}

TEST_F(KeptLookups, GroupByNameGrowsLikeTheAccountLookups)
{
    // The member names alone take 200 * 21 = 4200 bytes, which overflows the 1024 area and fits
    // the 16384 one.
    accountdbl::add_group({"big", 77, std::vector<std::string>(200, std::string(20, 'm'))});
    struct group *gr = pam_modutil_getgrnam(nullptr, "big");
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(accountdbl::area_sizes(), (Sizes{1024, 16384}));
    free(gr);
    EXPECT_EQ(pam_modutil_getgrnam(nullptr, "no-such-group-pam-test"), nullptr);
}

TEST_F(KeptLookups, ApplicationHoldingTheHandleGetsNullAtOnceAndNothingIsKept)
{
    // Every key is refused alike; the search must end instead of walking
    // two billion counters.
    accountdbl::add_account(alice());
    // The account is registered and would be found, so null here can only come from the refusal to
    // keep the record.
    handle->caller = CALLER_APPLICATION;
    EXPECT_EQ(pam_modutil_getpwnam(handle, "alice"), nullptr);
    EXPECT_EQ(pam_modutil_getpwuid(handle, 1500), nullptr);
    EXPECT_EQ(pam_modutil_getgrnam(handle, "root"), nullptr);
    EXPECT_TRUE(handle.data_names().empty());
}

TEST_F(KeptLookups, RecordsAreReleasedWhenTheHandleEnds)
{
    // The leak checkers of the sanitizer build watch the fixture's end.
    accountdbl::add_account(alice(5000));
    // Five rounds of two lookups give ten entries, each under its own key. Nothing is freed here,
    // since releasing them is the handle's job.
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(pam_modutil_getpwnam(handle, "alice"), nullptr);
        ASSERT_NE(pam_modutil_getpwuid(handle, 1500), nullptr);
    }
    EXPECT_EQ(handle.data_names().size(), 10u);
}

// ---- the login name of the terminal's user -------------------------------

// Puts a fresh pseudo-terminal on standard input for the test's length (its
// device belongs to the test's own user, as grantpt leaves it), or
// /dev/null when `terminal` is false; standard input comes back afterwards.
class StandardInput {
public:
    // A constructor cannot report failure by return value, so every step feeds `ready_`, which
    // tests assert before relying on standard input. The original descriptor is saved first, as
    // dup2 closes whatever it replaces.
    explicit StandardInput(bool terminal)
    {
        saved_ = dup(STDIN_FILENO);
        int replacement = -1;
        if (terminal) {
            // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
            // terminal. The other side can be opened only after unlockpt, and the controlling side
            // stays open as a member because closing it would hang up the terminal.
            controller_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (controller_ >= 0 && grantpt(controller_) == 0 && unlockpt(controller_) == 0) {
                replacement = open(ptsname(controller_), O_RDWR | O_NOCTTY);
            }
        } else {
            replacement = open("/dev/null", O_RDONLY);
        }
        // dup2 returns the new descriptor, and STDIN_FILENO is 0, so 0 means success here.
        ready_ = saved_ >= 0 && replacement >= 0 && dup2(replacement, STDIN_FILENO) == 0;
        // Standard input now holds its own reference to the device, so this descriptor is no
        // longer needed.
        if (replacement >= 0) {
            close(replacement);
        }
    }
    // Standard input is put back before the controlling side closes, so it never refers to a
    // terminal that has been hung up.
    ~StandardInput()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        }
        if (controller_ >= 0) {
            close(controller_);
        }
    }
    // A copy would restore and close the same descriptors a second time.
    StandardInput(const StandardInput &) = delete;
    StandardInput &operator=(const StandardInput &) = delete;
    bool ready() const { return ready_; }

private:
    int saved_ = -1;
    int controller_ = -1;
    bool ready_ = false;
};

class TerminalLogin : public KeptLookups {
protected:
    // The pseudo-terminal's device belongs to the user running the test, so the account must carry
    // that uid to be found as the terminal's owner.
    accountdbl::Account me{"terminal-owner", getuid(), getgid()};
};

TEST_F(TerminalLogin, NamesTheOwnerOfTheTerminalOnStandardInputAndKeepsIt)
{
    accountdbl::add_account(me);
    StandardInput input(true);
    ASSERT_TRUE(input.ready());
    const char *name = pam_modutil_getlogin(handle);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "terminal-owner");
    // Unlike the account records, the login name has one fixed key without a counter, as there is
    // a single answer per handle.
    EXPECT_EQ(handle.data_names(), (std::vector<std::string>{"_pammodutil_getlogin"}));
    // Later calls answer the kept name without another lookup, even when
    // the account has gone meanwhile.
    accountdbl::reset();
    // Pointer equality shows that this is the very string kept before, not an equal one looked up
    // again.
    EXPECT_EQ(pam_modutil_getlogin(handle), name);
    EXPECT_EQ(handle.data_names().size(), 1u);
}

TEST_F(TerminalLogin, NullWhereThereIsNoNameToGive)
{
    struct Case {
        const char *story;
        bool terminal;
        bool owner_has_account;
        bool with_handle;
    };
    const Case cases[] = {
        {"standard input is no terminal", false, true, true},
        {"the terminal's owner has no account", true, false, true},
        {"no handle to keep the answer on", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        accountdbl::reset();
        // Leaving the account unregistered would not be enough: the lookup could still reach the
        // platform's database, where the user running the test may well have an entry.
        if (c.owner_has_account) {
            accountdbl::add_account(me);
        } else {
            accountdbl::fail_next_lookups(0);  // the platform finds no entry
        }
        // Declared inside the loop so that each pass restores standard input before the next one
        // replaces it.
        StandardInput input(c.terminal);
        ASSERT_TRUE(input.ready());
        EXPECT_EQ(pam_modutil_getlogin(c.with_handle ? handle.get() : nullptr), nullptr);
        EXPECT_TRUE(handle.data_names().empty());
    }
}

TEST_F(TerminalLogin, ApplicationHoldingTheHandleGetsNull)
{
    accountdbl::add_account(me);
    StandardInput input(true);
    ASSERT_TRUE(input.ready());
    // The terminal and its owner are both in order, so the null must come from being unable to
    // keep the name for an application.
    handle->caller = CALLER_APPLICATION;
    EXPECT_EQ(pam_modutil_getlogin(handle), nullptr);
    EXPECT_TRUE(handle.data_names().empty());
}

}  // namespace
