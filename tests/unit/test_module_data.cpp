// Module data: named pointers with clean-up functions, for modules only.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "test_handle.h"

namespace {

// Stores named pointers on a module's handle and checks which clean-up calls follow. Storing under
// a used name, or freeing all the data, makes the library call record_cleanup, which appends the
// handle, pointer and status to g_calls for the test to inspect. That list is global because a
// clean-up function gets no context of its own, so SetUp must empty it before each test.
struct CleanupCall {
    pam_handle_t *h;
    void *data;
    int status;
};
std::vector<CleanupCall> g_calls;

void record_cleanup(pam_handle_t *h, void *data, int status) { g_calls.push_back({h, data, status}); }

std::vector<std::string> names(pam_handle_t *h)
{
    std::vector<std::string> out;
    for (const pam_data_entry *e = h->data_list; e != nullptr; e = e->next) {
        out.emplace_back(e->name);
    }
    return out;
}

class ModuleData : public ::testing::Test {
protected:
    void SetUp() override
    {
        logcap::clear();
        g_calls.clear();
    }
    int set(const char *name, void *data, void (*cleanup)(pam_handle_t *, void *, int) = record_cleanup)
    {
        return pam_set_data(h, name, data, cleanup);
    }
    const void *get(const char *name, int expected = PAM_SUCCESS)
    {
        // The start value shows whether the call wrote to the location at all; unlike
        // pam_get_item, a failed pam_get_data must leave it as it was.
        const void *out = "not touched";
        EXPECT_EQ(pam_get_data(h, name, &out), expected) << name;
        return out;
    }
    TestHandle h{{.caller = CALLER_MODULE, .environment = true}};
    int a = 1, b = 2, c = 3;
};

TEST_F(ModuleData, NewNamesGoFirstAndReplacementsStayInPlace)
{
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    ASSERT_EQ(set("B", &b), PAM_SUCCESS);
    ASSERT_EQ(set("A", &c), PAM_SUCCESS);
    // A was stored before B and new entries go to the front, which gives B, A. The second set of A
    // swaps its pointer without moving it.
    EXPECT_EQ(names(h), (std::vector<std::string>{"B", "A"}));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].h, h.get());
    EXPECT_EQ(g_calls[0].data, &a);
    EXPECT_EQ(g_calls[0].status, PAM_DATA_SUPERSEDED);
    EXPECT_EQ(PAM_DATA_SUPERSEDED, 0x20000000);
    EXPECT_EQ(get("A"), &c);
    EXPECT_EQ(get("B"), &b);
}

TEST_F(ModuleData, StoringTheSamePointerStillCallsTheOldCleanup)
{
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    // There is no same-pointer shortcut as there is for items: the old entry counts as replaced
    // even though the data is identical.
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].data, &a);
    EXPECT_EQ(g_calls[0].status, PAM_DATA_SUPERSEDED);
}

TEST_F(ModuleData, NullCleanupIsNeverCalledAndNullDataIsKept)
{
    ASSERT_EQ(set("A", nullptr, nullptr), PAM_SUCCESS);
    EXPECT_EQ(get("A"), nullptr);
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(get("A"), &a);
    // The clean-up that runs belongs to the entry being replaced, here the one for &a. The null
    // passed now concerns only the new entry.
    ASSERT_EQ(set("A", nullptr, nullptr), PAM_SUCCESS);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(names(h), (std::vector<std::string>{"A"}));
}

TEST_F(ModuleData, UnknownNameLeavesTheResultLocationAlone)
{
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    const void *out = get("a", PAM_NO_MODULE_DATA);  // case-sensitive
    EXPECT_STREQ(static_cast<const char *>(out), "not touched");
}

TEST_F(ModuleData, ApplicationAndNullNamesAreRefusedSilently)
{
    EXPECT_EQ(set(nullptr, &a), PAM_SYSTEM_ERR);
    get(nullptr, PAM_SYSTEM_ERR);
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    // The caller is switched on the same handle, so the refused calls meet an entry that really
    // exists.
    h->caller = CALLER_APPLICATION;
    EXPECT_EQ(set("A", &b), PAM_SYSTEM_ERR);
    EXPECT_EQ(set("B", &b), PAM_SYSTEM_ERR);
    const void *out = get("A", PAM_SYSTEM_ERR);
    EXPECT_STREQ(static_cast<const char *>(out), "not touched");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(names(h), (std::vector<std::string>{"A"}));
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ModuleData, FreeingHandsTheStatusToEveryCleanupNewestFirst)
{
    ASSERT_EQ(set("A", &a), PAM_SUCCESS);
    ASSERT_EQ(set("B", &b, nullptr), PAM_SUCCESS);
    ASSERT_EQ(set("C", &c), PAM_SUCCESS);
    // The list is C, B, A at this point. B has no clean-up function and is passed over, so the
    // calls recorded are &c and then &a.
    _pam_free_data(h, PAM_AUTH_ERR);
    EXPECT_EQ(h->data_list, nullptr);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].data, &c);
    EXPECT_EQ(g_calls[0].status, PAM_AUTH_ERR);
    EXPECT_EQ(g_calls[1].data, &a);
    EXPECT_EQ(g_calls[1].status, PAM_AUTH_ERR);
}

// Past a handful of names the store is searched through an index; what a
// module sees must not change: every name found, replacements in place,
// names that differ only late or by a prefix kept apart, and a store that
// is released and filled again starting empty.
TEST_F(ModuleData, ManyNamesAreEachFoundAndReplacedInPlace)
{
    constexpr int kNames = 300;
    int values[kNames] = {};
    auto name_of = [](int i) { return "item-" + std::to_string(i); };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kNames; ++i) {
            ASSERT_EQ(set(name_of(i).c_str(), &values[i]), PAM_SUCCESS) << i;
        }
        ASSERT_EQ(set("item-1", &a), PAM_SUCCESS);
        ASSERT_EQ(set("item-", &b), PAM_SUCCESS);
        for (int i = 0; i < kNames; ++i) {
            EXPECT_EQ(get(name_of(i).c_str()), i == 1 ? static_cast<void *>(&a) : &values[i]) << i;
        }
        EXPECT_EQ(get("item-"), &b);
        get("item-300", PAM_NO_MODULE_DATA);
        get("item-10 ", PAM_NO_MODULE_DATA);
        std::vector<std::string> listed = names(h);
        ASSERT_EQ(listed.size(), static_cast<size_t>(kNames + 1));
        EXPECT_EQ(listed.front(), "item-");
        EXPECT_EQ(listed.back(), "item-0");

        g_calls.clear();
        _pam_free_data(h, PAM_SUCCESS);
        EXPECT_EQ(g_calls.size(), static_cast<size_t>(kNames + 1));
        get("item-0", PAM_NO_MODULE_DATA);
    }
}

}  // namespace
