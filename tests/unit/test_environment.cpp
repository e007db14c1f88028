// The handle's environment list: set, replace, delete, look up and copy.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_handle.h"

namespace {

// The variables of the list in slot order, checking the null after them.
std::vector<std::string> variables(pam_handle_t *h)
{
    // slots_used counts the closing null as well, so a list of two variables has slots_used 3 and
    // the loop stops before index 2.
    const env_record *env = h->env_table;
    std::vector<std::string> out;
    for (int i = 0; i < env->slots_used - 1; ++i) {
        out.emplace_back(env->vars[i]);
    }
    EXPECT_EQ(env->vars[env->slots_used - 1], nullptr);
    return out;
}

using Vars = std::vector<std::string>;

class Environment : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }
    // A failed ASSERT leaves just this helper, not the test that called it, but the test is still
    // marked as failed.
    void put(const char *text) { ASSERT_EQ(pam_putenv(h, text), PAM_SUCCESS) << text; }
    TestHandle h{{.environment = true}};
};

TEST_F(Environment, FreshListHasTenEmptySlots)
{
    ASSERT_NE(h->env_table, nullptr);
    EXPECT_EQ(h->env_table->slots_allocated, 10);
    // The one used slot is the closing null, so an empty list never has slots_used 0.
    EXPECT_EQ(h->env_table->slots_used, 1);
    char **list = pam_getenvlist(h);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    // There are no strings in the copy, so the array is all there is to free.
    std::free(list);
}

// Nine variables and the closing null fill the ten slots exactly. The tenth variable needs an
// eleventh slot, so the list grows to 20, and the variables must come through in the order they
// were set.
TEST_F(Environment, GrowsFromTenSlotsKeepingOrder)
{
    Vars expected;
    for (int i = 0; i < 9; ++i) {
        std::string var = "V" + std::to_string(i) + "=" + std::to_string(i);
        put(var.c_str());
        expected.push_back(var);
    }
    EXPECT_EQ(h->env_table->slots_allocated, 10);
    put("V9=9");
    expected.push_back("V9=9");
    EXPECT_EQ(h->env_table->slots_allocated, 20);
    EXPECT_EQ(h->env_table->slots_used, 11);
    EXPECT_EQ(variables(h), expected);
}

// Growing by ten slots copied the whole list every ten variables: filling
// a list of n variables took n*n/20 copies, 4x the variables 13-19x the time.
TEST_F(Environment, PutenvQuadraticGrowthIsGeometricNow)
{
    // Notes the starting size and then each new one, so the vector shows every growth step and not
    // merely the last size.
    std::vector<int> sizes{h->env_table->slots_allocated};
    for (int i = 0; i < 1000; ++i) {
        std::string var = "NAME" + std::to_string(i) + "=v";
        put(var.c_str());
        if (h->env_table->slots_allocated != sizes.back()) {
            sizes.push_back(h->env_table->slots_allocated);
        }
    }
    // 1000 variables and the null need 1001 slots. 640 is too small, so the seventh doubling to
    // 1280 is the last.
    EXPECT_EQ(sizes, (std::vector<int>{10, 20, 40, 80, 160, 320, 640, 1280}));
    EXPECT_EQ(h->env_table->slots_used, 1001);
    EXPECT_STREQ(pam_getenv(h, "NAME0"), "v");
    EXPECT_STREQ(pam_getenv(h, "NAME999"), "v");
}

// The names are indexed: after growth, deletions (which move the later
// variables down) and replacements, every lookup must still find exactly
// what a plain model holds, and the list keep its order.
TEST_F(Environment, IndexedLookupsAgreeWithTheListAfterDeletesAndGrowth)
{
    // The map holds the values a lookup must give, and the vector holds the order, which a sorted
    // map would lose.
    std::map<std::string, std::string> model;
    Vars order;
    for (int i = 0; i < 300; ++i) {
        std::string name = "N" + std::to_string(i);
        put((name + "=" + std::to_string(i)).c_str());
        model[name] = std::to_string(i);
        order.push_back(name);
    }
    // Deletes every third name, 100 of the 300. Each deletion shifts the variables behind it, so
    // an index that kept old positions would now point at the wrong slots.
    for (int i = 0; i < 300; i += 3) {
        std::string name = "N" + std::to_string(i);
        put(name.c_str());
        model.erase(name);
        order.erase(std::find(order.begin(), order.end(), name));
    }
    // The step of 7 meets both kinds of name: N1 still exists and is replaced in place, while N15
    // was deleted as a multiple of 3 and must come back at the end.
    for (int i = 1; i < 300; i += 7) {
        std::string name = "N" + std::to_string(i);
        put((name + "=again").c_str());
        if (model.count(name) == 0) {
            order.push_back(name);  // deleted before: set anew at the end
        }
        model[name] = "again";
    }
    // Runs past the last name set, so N300 to N319 test lookups of names that were never in the
    // list.
    for (int i = 0; i < 320; ++i) {
        std::string name = "N" + std::to_string(i);
        const char *value = pam_getenv(h, name.c_str());
        auto found = model.find(name);
        if (found == model.end()) {
            EXPECT_EQ(value, nullptr) << name;
        } else {
            EXPECT_STREQ(value, found->second.c_str()) << name;
        }
    }
    Vars expected;
    for (const std::string &name : order) {
        expected.push_back(name + "=" + model[name]);
    }
    EXPECT_EQ(variables(h), expected);
}

TEST_F(Environment, LookupOfANameHoldingEqualsMatchesAsBefore)
{
    // "A=B" as a name matches the variable "A" whose value starts "B=",
    // as the comparison of the first bytes always did.
    put("A=B=c");
    EXPECT_STREQ(pam_getenv(h, "A=B"), "c");
    EXPECT_STREQ(pam_getenv(h, "A"), "B=c");
    // Fails although a variable A exists: the bytes "A=C" differ from the start of "A=B=c".
    EXPECT_EQ(pam_getenv(h, "A=C"), nullptr);
}

// Setting A again overwrites its own slot, so A stays ahead of B. Deleting and appending would
// give the order B, A.
TEST_F(Environment, ReplacingKeepsTheSlot)
{
    put("A=1");
    put("B=1");
    put("A=2");
    EXPECT_EQ(variables(h), (Vars{"A=2", "B=1"}));
    EXPECT_STREQ(pam_getenv(h, "A"), "2");
}

TEST_F(Environment, ValuesMayBeEmptyOrHoldEquals)
{
    put("A=");
    put("B=b=c");
    // A variable with an empty value must still be told apart from one that is not set, for which
    // pam_getenv returns null.
    const char *a = pam_getenv(h, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(pam_getenv(h, "B"), "b=c");
}

// A is a prefix of AB and AB a prefix of ABC, so a comparison that ignored the length of either
// name would find the wrong variable.
TEST_F(Environment, NamesMatchOnlyWhole)
{
    put("AB=1");
    EXPECT_EQ(pam_getenv(h, "A"), nullptr);
    // Deletion follows the same rule: the bare name A must not remove AB.
    EXPECT_EQ(pam_putenv(h, "A"), PAM_BAD_ITEM);
    put("A=2");
    EXPECT_STREQ(pam_getenv(h, "AB"), "1");
    EXPECT_STREQ(pam_getenv(h, "A"), "2");
    EXPECT_EQ(pam_getenv(h, "ABC"), nullptr);
    EXPECT_EQ(pam_getenv(h, "a"), nullptr);  // case-sensitive
    EXPECT_EQ(variables(h), (Vars{"AB=1", "A=2"}));
}

TEST_F(Environment, BareNameDeletesAndMovesTheRestDown)
{
    put("A=1");
    put("B=2");
    put("C=3");
    put("A");
    EXPECT_EQ(variables(h), (Vars{"B=2", "C=3"}));
    // Three variables and the null used four slots. After the deletion three are left, so the null
    // has moved down with the variables.
    EXPECT_EQ(h->env_table->slots_used, 3);
    // C is now the last variable, so this deletion has nothing but the closing null to move.
    put("C");
    EXPECT_EQ(variables(h), (Vars{"B=2"}));
    // Deleted names can be set again, at the end.
    put("A=4");
    EXPECT_EQ(variables(h), (Vars{"B=2", "A=4"}));
}

// The name was set once and then removed, so the second deletion must not find a remnant of it.
TEST_F(Environment, DeletingAnUnsetNameIsRefused)
{
    put("A=1");
    put("A");
    EXPECT_EQ(pam_putenv(h, "A"), PAM_BAD_ITEM);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_putenv: delete non-existent entry; A"))
        << logcap::dump();
}

TEST_F(Environment, TextWithoutANameIsRefused)
{
    for (const char *bad : {"", "=x", "="}) {
        logcap::clear();
        EXPECT_EQ(pam_putenv(h, bad), PAM_BAD_ITEM) << bad;
        EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_putenv: bad variable")) << logcap::dump();
    }
    // A null pointer is answered with PAM_PERM_DENIED, unlike text that lacks a name, which gives
    // PAM_BAD_ITEM.
    EXPECT_EQ(pam_putenv(h, nullptr), PAM_PERM_DENIED);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_putenv: no variable indicated"))
        << logcap::dump();
    EXPECT_EQ(pam_getenv(h, nullptr), nullptr);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_getenv: no variable indicated"))
        << logcap::dump();
    // None of the refused calls may leave a slot behind.
    EXPECT_EQ(variables(h), Vars{});
}

// pam_getenvlist copies the strings as well as the array. The caller frees each string and then
// the array, and may change them: the write at index 2 turns the copy into "A=X" while the handle
// keeps "A=1".
TEST_F(Environment, ListIsACopyOwnedByTheCaller)
{
    put("A=1");
    put("B=2");
    char **list = pam_getenvlist(h);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "A=1");
    EXPECT_STREQ(list[1], "B=2");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_NE(list[0], h->env_table->vars[0]);
    list[0][2] = 'X';
    for (char **p = list; *p != nullptr; ++p) {
        std::free(*p);
    }
    std::free(list);
    EXPECT_EQ(variables(h), (Vars{"A=1", "B=2"}));
}

// The list can be missing in two ways, as no record at all or as a record without its array of
// variables. The operations report these apart, as "no env" and "no env-list".
TEST_F(Environment, MissingListIsReportedByEveryOperation)
{
    struct Case {
        bool has_record;
        const char *suffix;
    } cases[] = {{false, ""}, {true, "-list"}};
    for (const Case &c : cases) {
        TestHandle bare({.environment = true});
        _pam_release_env(bare);
        env_record empty{};
        if (c.has_record) {
            bare->env_table = &empty;
        }
        logcap::clear();
        EXPECT_EQ(pam_putenv(bare, "A=1"), PAM_ABORT);
        EXPECT_EQ(pam_getenv(bare, "A"), nullptr);
        EXPECT_EQ(pam_getenvlist(bare), nullptr);
        for (const char *fn : {"pam_putenv", "pam_getenv", "pam_getenvlist"}) {
            std::string text = std::string("pam ") + fn + ": no env" + c.suffix + " found";
            EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, text)) << text << "\n" << logcap::dump();
        }
        // The record is local to this pass of the loop and goes away before the handle does, so
        // the handle must let go of it first.
        bare->env_table = nullptr;
    }
}

// Two kinds of damage are made by hand, and a copy must be refused for both: a count above the
// allocated size, which would lead past the array, and a null among the variables.
TEST_F(Environment, BrokenListIsNotCopied)
{
    put("A=1");
    put("B=2");
    env_record *env = h->env_table;

    env->slots_used = env->slots_allocated + 1;
    EXPECT_EQ(pam_getenvlist(h), nullptr);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_getenvlist: environment corruption"))
        << logcap::dump();
    // Two variables and the closing null, the true count, put back so that the next check fails
    // for its own reason.
    env->slots_used = 3;

    char *saved = env->vars[0];
    env->vars[0] = nullptr;
    EXPECT_EQ(pam_getenvlist(h), nullptr);
    EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam pam_getenvlist: environment broken"))
        << logcap::dump();
    // Puts the string back, so the list is whole again and the pointer to its memory is not lost
    // when the handle is cleaned up.
    env->vars[0] = saved;
}

// Release must also clear the pointer on the handle, since that is what lets a second release see
// that nothing is left.
TEST_F(Environment, ReleaseEmptiesTheHandle)
{
    put("A=1");
    _pam_release_env(h);
    EXPECT_EQ(h->env_table, nullptr);
    _pam_release_env(h);  // a second release is harmless
}

}  // namespace
