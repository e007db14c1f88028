// The maps pamcheck finds handlers and modules in: the first number set for
// a key stays, a key never set is absent, texts are one key when their
// characters are, and nothing is lost as the table grows or keys collide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hash_map.h"

namespace {

TEST(HashMap, AnEmptyMapHasNoKey)
{
    PointerMap pointers;
    TextMap texts;
    int record = 0;
    EXPECT_EQ(pointers.find(&record), PointerMap::kAbsent);
    EXPECT_FALSE(pointers.contains(&record));
    EXPECT_EQ(texts.find("pam_example.so"), TextMap::kAbsent);
    EXPECT_FALSE(texts.contains("pam_example.so"));
}

TEST(HashMap, TheFirstNumberSetStays)
{
    PointerMap pointers;
    int record = 0;
    pointers.insert(&record, 3);
    pointers.insert(&record, 7);
    EXPECT_EQ(pointers.find(&record), 3u);

    TextMap texts;
    texts.insert("pam_example.so", 3);
    texts.insert("pam_example.so", 7);
    EXPECT_EQ(texts.find("pam_example.so"), 3u);
}

TEST(HashMap, AddressesAreOneKeyOnlyWhenTheyAreOneAddress)
{
    PointerMap pointers;
    int records[2] = {5, 5};
    pointers.insert(&records[0], 1);
    EXPECT_EQ(pointers.find(&records[0]), 1u);
    EXPECT_EQ(pointers.find(&records[1]), PointerMap::kAbsent);
}

TEST(HashMap, TextsAreOneKeyWhenTheirCharactersAre)
{
    TextMap texts;
    std::string set = "/lib/security/pam_example.so";
    std::string asked = set;  // another buffer, the same characters
    texts.insert(set.c_str(), 4);
    EXPECT_EQ(texts.find(asked.c_str()), 4u);
    EXPECT_EQ(texts.find("/lib/security/pam_example.s"), TextMap::kAbsent);
    EXPECT_EQ(texts.find("/lib/security/pam_example.so "), TextMap::kAbsent);
    EXPECT_EQ(texts.find(""), TextMap::kAbsent);
}

TEST(HashMap, GrowingLosesNoKey)
{
    constexpr size_t kCount = 10000;  // many times the first table's size
    std::vector<int> records(kCount);
    std::vector<std::string> paths;
    PointerMap pointers;
    TextMap texts;
    for (size_t i = 0; i < kCount; ++i) {
        paths.push_back("/lib/security/pam_" + std::to_string(i) + ".so");
    }
    for (size_t i = 0; i < kCount; ++i) {
        pointers.insert(&records[i], i);
        texts.insert(paths[i].c_str(), i);
    }
    for (size_t i = 0; i < kCount; ++i) {
        pointers.insert(&records[i], kCount + i);  // the first stays, after growing too
        texts.insert(paths[i].c_str(), kCount + i);
    }
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(pointers.find(&records[i]), i) << i;
        ASSERT_EQ(texts.find(paths[i].c_str()), i) << paths[i];
    }
    int other = 0;
    EXPECT_FALSE(pointers.contains(&other));
    EXPECT_FALSE(texts.contains("/lib/security/pam_10000.so"));
}

// Every key of one hash: only the comparison tells them apart.
struct CollidingTexts {
    using Key = const char *;
    static uint64_t hash(Key) { return 42; }
    static bool same(Key a, Key b) { return TextKeys::same(a, b); }
};

TEST(HashMap, KeysOfOneHashAreToldApart)
{
    constexpr size_t kCount = 300;  // past two growths
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) {
        names.push_back("pam_" + std::to_string(i) + ".so");
    }
    HashMap<CollidingTexts> map;
    for (size_t i = 0; i < kCount; ++i) {
        map.insert(names[i].c_str(), i);
    }
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(map.find(names[i].c_str()), i) << names[i];
    }
    EXPECT_EQ(map.find("pam_300.so"), (HashMap<CollidingTexts>::kAbsent));
}

}  // namespace
