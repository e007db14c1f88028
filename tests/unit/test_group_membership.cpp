// Group membership: primary group, member list, supplementary groups and
// the retry rules of the supplementary-group list.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>

#include <string>
#include <vector>

#include "account_double.h"
#include "test_handle.h"

namespace {

// Asks the pam_modutil_user_in_group functions about scripted accounts and groups and checks both
// the answer and how it was reached. The primary group and the member list are enough for a yes;
// otherwise the supplementary list is fetched, and group_list_rooms() records the room offered at
// each fetch, so an empty record proves the list was not used. The scripts are shared state, so
// the fixture resets them before and after each test, and loops over cases reset them again.
constexpr gid_t kWheel = 10;

class GroupMembership : public ::testing::Test {
protected:
    void SetUp() override
    {
        accountdbl::reset();
        accountdbl::add_account({"alice", 1500, 1500});
        // Accounts are name, user id and primary group, so carol is in wheel without being listed
        // as a member.
        accountdbl::add_account({"carol", 1600, kWheel});
        accountdbl::script_group_list({});  // no supplementary groups unless a test says so
    }
    void TearDown() override { accountdbl::reset(); }

    // Adds the group and asks about alice, whose primary group 1500 is not used by the groups
    // tested here.
    static int alice_in(const accountdbl::Group &group)
    {
        accountdbl::add_group(group);
        return pam_modutil_user_in_group_nam_nam(nullptr, "alice", group.name.c_str());
    }
};

TEST_F(GroupMembership, PrimaryGroupDecidesWithoutTheSupplementaryList)
{
    accountdbl::add_group({"wheel", kWheel, {}});
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(nullptr, "carol", "wheel"), 1);
    EXPECT_EQ(pam_modutil_user_in_group_uid_nam(nullptr, 1600, "wheel"), 1);
    EXPECT_TRUE(accountdbl::group_list_rooms().empty());
}

TEST_F(GroupMembership, MemberListComparesNamesExactly)
{
    EXPECT_EQ(alice_in({"listed", 20, {"bob", "alice"}}), 1);
    EXPECT_TRUE(accountdbl::group_list_rooms().empty());
    // The supplementary list is empty, so a yes could only come from a loose name comparison.
    EXPECT_EQ(alice_in({"shouted", 21, {"ALICE"}}), 0);
    EXPECT_EQ(alice_in({"prefix", 22, {"alic", "alicex"}}), 0);
}

TEST_F(GroupMembership, NullMemberListGoesStraightToSupplementaryGroups)
{
    // Group 30 is in the supplementary list only, so the yes must come from there.
    accountdbl::script_group_list({30});
    accountdbl::Group group{"nomembers", 30, {}};
    group.null_members = true;
    EXPECT_EQ(alice_in(group), 1);
    EXPECT_EQ(accountdbl::group_list_rooms(), (std::vector<int>{100}));
}

// The base group counts as an entry. 98 groups make 99 and fit the first room of 100; 150 make
// 151, so a second fetch offers 151; 65535 make exactly 65536, which is still accepted.
TEST_F(GroupMembership, SupplementaryListRetriesWithTheRoomThePlatformAsksFor)
{
    struct Case {
        const char *story;
        int extra_groups;  // supplementary groups besides the base group
        std::vector<int> rooms;
    };
    const Case cases[] = {
        {"fits the first room", 98, {100}},
        {"needs more than 100", 150, {100, 151}},
        {"needs exactly the most allowed", 65535, {100, 65536}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        accountdbl::reset();
        accountdbl::add_account({"alice", 1500, 1500});
        std::vector<gid_t> groups;
        for (int i = 0; i < c.extra_groups; ++i) {
            // Ids start at 100000, clear of alice's base group 1500. The wanted one is last, so a
            // list cut short would miss it.
            groups.push_back(static_cast<gid_t>(100000 + i));
        }
        accountdbl::script_group_list(groups);
        // The wanted group is the last one listed.
        EXPECT_EQ(alice_in({"last", groups.back(), {}}), 1);
        EXPECT_EQ(accountdbl::group_list_rooms(), c.rooms);
    }
}

TEST_F(GroupMembership, SupplementaryListNotHoldingTheGroupAnswersNo)
{
    accountdbl::script_group_list({40, 41});
    EXPECT_EQ(alice_in({"other", 42, {}}), 0);
    EXPECT_EQ(accountdbl::group_list_rooms(), (std::vector<int>{100}));
}

// Another fetch needs a demand above the room just offered and no higher than 65536. A demand of
// 3000 passes after 100, but repeated after 3000 it no longer grows, so the search ends with no.
TEST_F(GroupMembership, PlatformThatKeepsAskingForRoomIsGivenUp)
{
    struct Case {
        const char *story;
        int demand;
        std::vector<int> rooms;
    };
    const Case cases[] = {
        {"more than 65536 entries", 65537, {100}},
        {"a need that does not grow", 100, {100}},
        {"a need below the room just offered", 50, {100}},
        {"no count at all", 0, {100}},
        {"a need that stops growing", 3000, {100, 3000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        accountdbl::reset();
        accountdbl::add_account({"alice", 1500, 1500});
        accountdbl::script_group_demand(c.demand);
        EXPECT_EQ(alice_in({"any", 50, {}}), 0);
        EXPECT_EQ(accountdbl::group_list_rooms(), c.rooms);
    }
}

TEST_F(GroupMembership, GroupIdFormsNeverFindTheGroup)
{
    // Even the user's own primary group: no group is found by id here.
    EXPECT_EQ(pam_modutil_user_in_group_nam_gid(nullptr, "carol", kWheel), 0);
    EXPECT_EQ(pam_modutil_user_in_group_uid_gid(nullptr, 1600, kWheel), 0);
    EXPECT_EQ(pam_modutil_user_in_group_uid_gid(nullptr, 0, 0), 0);
}

TEST_F(GroupMembership, MissingUserOrGroupAnswersNo)
{
    // Being listed is not enough: ghost has no account, so the answer is no.
    accountdbl::add_group({"wheel", kWheel, {"ghost"}});
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(nullptr, "ghost", "wheel"), 0);
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(nullptr, "carol", "no-such-group-pam-test"), 0);
    EXPECT_EQ(pam_modutil_user_in_group_uid_nam(nullptr, 4294967294u, "wheel"), 0);
}

TEST_F(GroupMembership, RealAccountDatabaseKnowsRootIsInGroupRoot)
{
    // Drops the scripted accounts, so these lookups depend on the machine's own root entries.
    accountdbl::reset();
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(nullptr, "root", "root"), 1);
    EXPECT_EQ(pam_modutil_user_in_group_uid_nam(nullptr, 0, "root"), 1);
}

TEST_F(GroupMembership, EveryCallWithAHandleKeepsOneMoreAccountRecord)
{
    TestHandle handle({.caller = CALLER_MODULE});
    accountdbl::add_group({"wheel", kWheel, {}});
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(handle, "carol", "wheel"), 1);
    EXPECT_EQ(pam_modutil_user_in_group_nam_gid(handle, "alice", kWheel), 0);
    EXPECT_EQ(pam_modutil_user_in_group_uid_nam(handle, 1500, "wheel"), 0);
    EXPECT_EQ(pam_modutil_user_in_group_uid_gid(handle, 1600, kWheel), 0);
    EXPECT_EQ(pam_modutil_user_in_group_nam_nam(handle, "ghost", "wheel"), 0);
    // Names are listed newest first, and the final number counts earlier records of the same
    // lookup. The first call keeps carol and then wheel_0. Forms taking a group id keep the
    // account only, and ghost, who is not found, keeps nothing, which leaves seven records from
    // five calls.
    EXPECT_EQ(handle.data_names(),
              (std::vector<std::string>{
                  "_pammodutil_getgrnam_wheel_2", "_pammodutil_getpwuid_1600_0",
                  "_pammodutil_getgrnam_wheel_1", "_pammodutil_getpwuid_1500_0",
                  "_pammodutil_getpwnam_alice_0", "_pammodutil_getgrnam_wheel_0",
                  "_pammodutil_getpwnam_carol_0"}));
}

}  // namespace
