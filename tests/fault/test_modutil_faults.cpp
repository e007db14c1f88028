// Module utilities when allocations fail: every run ends in the
// answer (null, 0, or the error result), and nothing leaks.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "account_double.h"
#include "alloc_double.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

class ModutilFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        accountdbl::reset();
        // Strings that need all three area sizes, so every growth step fails once.
        accountdbl::add_account({"alice", 1500, 1500, "x", std::string(20000, 'g')});
        accountdbl::add_group({"wheel", 10, std::vector<std::string>(1500, "member")});
        std::vector<gid_t> groups;
        for (gid_t g = 0; g < 150; ++g) {
            groups.push_back(20000 + g);
        }
        accountdbl::script_group_list(groups);
    }
    void TearDown() override { accountdbl::reset(); }
};

TEST_F(ModutilFaults, LookupsWithoutAHandleGiveNullAndLeakNothing)
{
    struct Lookup {
        const char *name;
        std::function<void *()> run;
    };
    const Lookup lookups[] = {
        {"by name", [] { return static_cast<void *>(pam_modutil_getpwnam(nullptr, "alice")); }},
        {"by id", [] { return static_cast<void *>(pam_modutil_getpwuid(nullptr, 1500)); }},
        {"group by name",
         [] { return static_cast<void *>(pam_modutil_getgrnam(nullptr, "wheel")); }},
    };
    for (const Lookup &lookup : lookups) {
        SCOPED_TRACE(lookup.name);
        free(lookup.run());  // warm-up
        long points = allocdbl::sweep([&](long n) {
            allocdbl::arm(n);
            void *record = lookup.run();
            int err = errno;
            free(record);
            allocdbl::disarm();
            EXPECT_EQ(record == nullptr, allocdbl::injected()) << "n=" << n;
            if (record == nullptr) {
                EXPECT_EQ(err, ENOMEM) << "n=" << n;
            }
            EXPECT_EQ(allocdbl::live_blocks(), 0) << "n=" << n;
            return !HasFailure();
        });
        EXPECT_EQ(points, 3);  // one block, grown twice
    }
}

TEST_F(ModutilFaults, KeptLookupIsNullOrKeptAndTheHandleReleasesIt)
{
    // Warm-up of every failure path (their log lines allocate once).
    allocdbl::sweep([&](long n) {
        TestHandle handle({.caller = CALLER_MODULE});
        allocdbl::arm(n);
        pam_modutil_getpwnam(handle, "alice");
        _pam_free_data(handle.get(), PAM_SUCCESS);
        allocdbl::disarm();
        return true;
    });
    long points = allocdbl::sweep([&](long n) {
        TestHandle handle({.caller = CALLER_MODULE});
        allocdbl::arm(n);
        struct passwd *record = pam_modutil_getpwnam(handle, "alice");
        long kept = 0;
        bool kept_under_a_counter = true;
        for (const pam_data_entry *e = handle.get()->data_list; e != nullptr; e = e->next) {
            ++kept;
            kept_under_a_counter = kept_under_a_counter &&
                                   strncmp(e->name, "_pammodutil_getpwnam_alice_", 27) == 0 &&
                                   e->data == record;
        }
        _pam_free_data(handle.get(), PAM_SUCCESS);
        allocdbl::disarm();
        if (!allocdbl::injected()) {
            EXPECT_NE(record, nullptr);
        }
        // Either nothing is kept and null comes back, or the one kept record
        // is the one returned (a failed entry moves it to the next counter).
        EXPECT_EQ(kept, record == nullptr ? 0 : 1) << "n=" << n;
        EXPECT_TRUE(kept_under_a_counter) << "n=" << n;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "n=" << n;
        return !HasFailure();
    });
    EXPECT_GE(points, 5);
}

TEST_F(ModutilFaults, MembershipAnswersNoAndFreesItsRecords)
{
    // alice is in none of the lists but the supplementary one, which needs
    // a second, larger group-id array.
    accountdbl::add_group({"late", 20149, {}});
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(nullptr, "alice", "late"), 1);
    long points = allocdbl::sweep([&](long n) {
        allocdbl::arm(n);
        int member = pam_modutil_user_in_group_nam_nam(nullptr, "alice", "late");
        allocdbl::disarm();
        EXPECT_EQ(member, allocdbl::injected() ? 0 : 1) << "n=" << n;
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "n=" << n;
        return !HasFailure();
    });
    EXPECT_GE(points, 6);
}

TEST_F(ModutilFaults, KeySearchGivesTheValueOrNullAndLeaksNothing)
{
    sysroot::TempDir dir;
    std::string path = dir.write("keys", "# settings\nother 1\nname value\n");
    free(pam_modutil_search_key(nullptr, path.c_str(), "name"));
    long points = allocdbl::sweep([&](long n) {
        allocdbl::arm(n);
        char *value = pam_modutil_search_key(nullptr, path.c_str(), "name");
        bool right = value == nullptr || strcmp(value, "value") == 0;
        bool found = value != nullptr;
        free(value);
        allocdbl::disarm();
        EXPECT_TRUE(right) << "n=" << n;
        if (!allocdbl::injected()) {
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "n=" << n;
        return !HasFailure();
    });
    EXPECT_GE(points, 3);
}

TEST_F(ModutilFaults, LocalAccountCheckFailsAsAServiceErrorAndLeaksNothing)
{
    sysroot::TempDir dir;
    std::string path = dir.write("passwd", "alice:x:1:1::/:/bin/sh\n");
    TestHandle handle({.caller = CALLER_MODULE});
    // Warm-up of both paths: the error message's first "%m" loads the
    // platform's message text once.
    pam_modutil_check_user_in_passwd(handle, "alice", path.c_str());
    pam_modutil_check_user_in_passwd(handle, "alice", "/nonexistent/pam-test/passwd");
    long points = allocdbl::sweep([&](long n) {
        allocdbl::arm(n);
        int result = pam_modutil_check_user_in_passwd(handle, "alice", path.c_str());
        allocdbl::disarm();
        EXPECT_TRUE(result == PAM_SUCCESS || result == PAM_SERVICE_ERR) << "n=" << n;
        if (!allocdbl::injected()) {
            EXPECT_EQ(result, PAM_SUCCESS);
        }
        EXPECT_EQ(allocdbl::live_blocks(), 0) << "n=" << n;
        return !HasFailure();
    });
    EXPECT_GE(points, 1);
}

// Out of memory, storing the record failed for every key alike, and the
// lookup went on to the next key for each of two billion counters: the
// caller hung. The search now ends at the first failed store.
TEST(ModutilLookupFaults, KeptLookupStopsAtTheFirstFailedStoreInsteadOfTryingEveryCounter)
{
    accountdbl::reset();
    accountdbl::add_account({"alice", 1500, 1500});
    long needed = 0;
    {
        TestHandle h({.caller = CALLER_MODULE});
        allocdbl::arm(0);
        passwd *pw = pam_modutil_getpwnam(h, "alice");
        allocdbl::disarm();
        ASSERT_NE(pw, nullptr);
        needed = allocdbl::allocations();
    }
    // From the last allocation on (the store's copy of the key) nothing can
    // be allocated: each further key would try again (and log its failure).
    TestHandle h({.caller = CALLER_MODULE});
    allocdbl::arm(needed, allocdbl::Mode::FailFromNOn);
    passwd *pw = pam_modutil_getpwnam(h, "alice");
    const long tried = allocdbl::allocations();
    allocdbl::disarm();
    EXPECT_EQ(pw, nullptr);
    EXPECT_LT(tried, needed + 10) << "the lookup kept trying further keys";
    EXPECT_TRUE(h.data_names().empty());
    accountdbl::reset();
}

}  // namespace
