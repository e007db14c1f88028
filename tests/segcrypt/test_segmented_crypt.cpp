// The segmented crypt routine: result lengths, agreement with the system's
// DES crypt, the chaining of segments, and the salt rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <crypt.h>
#include <cstdlib>
#include <string>

#include "segmented_crypt.h"

namespace {

// Runs segmented_crypt and hands back its result as a string; the result
// must be there.
std::string segcrypt(const std::string &password, const std::string &salt)
{
    // An ASSERT macro cannot be used in a function that returns a value, so a null result is
    // recorded as a failure and the test goes on with an empty string.
    char *result = segmented_crypt(password.c_str(), salt.c_str());
    EXPECT_NE(result, nullptr) << "password length " << password.size() << ", salt " << salt;
    std::string out = result != nullptr ? result : "";
    std::free(result);
    return out;
}

// The system's own DES crypt of one segment.
std::string des(const std::string &key, const std::string &salt)
{
    // crypt may return a buffer that its next call overwrites, so the hash is copied at once.
    const char *hash = crypt(key.c_str(), salt.c_str());
    return hash != nullptr ? hash : "";
}

// A password whose characters differ from segment to segment.
std::string password_of(size_t length)
{
    // The codes run from '!' (33) to 'z' (122), so no zero byte cuts the password short. The
    // pattern repeats only after 90 characters: segment 0 starts with '!', segment 1 with '!' +
    // 56, which is 'Y'.
    std::string p;
    for (size_t i = 0; i < length; ++i) {
        p += static_cast<char>('!' + (i * 7) % 90);
    }
    return p;
}

}  // namespace

TEST(SegmentedCrypt, LengthGrowsByElevenPerSegmentUpToSixteenSegments)
{
    struct Case {
        size_t password_length;
        size_t result_length;
    };
    // The length is 13 + 11 * (segments - 1). An empty password still makes one segment; 9
    // characters make two, so 24; 121 make sixteen, so 178, and longer ones stay there.
    const Case cases[] = {{0, 13},  {1, 13},   {8, 13},   {9, 24},    {16, 24},  {17, 35},
                          {120, 167}, {121, 178}, {128, 178}, {129, 178}, {200, 178}};
    for (const Case &c : cases) {
        EXPECT_EQ(segcrypt(password_of(c.password_length), "ab").size(), c.result_length)
            << c.password_length;
    }
}

TEST(SegmentedCrypt, FirstSegmentIsTheSystemsDesCrypt)
{
    EXPECT_EQ(segcrypt("password", "ab"), des("password", "ab"));
    EXPECT_EQ(segcrypt("", "zz"), des("", "zz"));
    const std::string long_password = password_of(50);
    // Only the first 13 characters can be compared, since the later segments follow them.
    EXPECT_EQ(segcrypt(long_password, "./").substr(0, 13), des(long_password.substr(0, 8), "./"));
}

TEST(SegmentedCrypt, EachFurtherSegmentIsSaltedByThePreviousHash)
{
    // Segment i is hashed under characters 2 and 3 of hash i-1, and adds
    // characters 2 to 12 of its own hash.
    const std::string password = "correct horse battery staple";
    const std::string result = segcrypt(password, "ab");
    ASSERT_EQ(result.size(), 13u + 3 * 11);
    // previous keeps all 13 characters, salt included, so its index 2 is the first character after
    // the salt.
    std::string previous = des(password.substr(0, 8), "ab");
    std::string expected = previous;
    for (size_t i = 1; i < 4; ++i) {
        // For i = 3 the key is the four characters left from index 24, "aple"; the last segment
        // may be short.
        const std::string hash = des(password.substr(8 * i, 8), previous.substr(2, 2));
        expected += hash.substr(2);
        previous = hash;
    }
    EXPECT_EQ(result, expected);
}

TEST(SegmentedCrypt, CharactersAfterThe128thDoNotCount)
{
    std::string password = password_of(200);
    const std::string reference = segcrypt(password, "ab");
    // Index 128 is the first character that must not count.
    for (size_t i = 128; i < 200; ++i) {
        password[i] = 'X';
    }
    EXPECT_EQ(segcrypt(password, "ab"), reference);
    // Index 127 is the last that must count. The choice between X and Y makes sure the character
    // really changes.
    password[127] = password[127] == 'X' ? 'Y' : 'X';
    EXPECT_NE(segcrypt(password, "ab"), reference);
}

TEST(SegmentedCrypt, ThirteenCharacterSaltKeepsOnlyTheFirstSegment)
{
    const std::string password = password_of(20);
    // A complete DES hash serves as the salt here, as when a password is checked against a stored
    // hash. Exactly 13 characters limit the result to one segment; 12 or 14 leave all three
    // segments of the 20 characters, 13 + 2 * 11 = 35.
    const std::string salt13 = des("whatever", "q7");
    ASSERT_EQ(salt13.size(), 13u);
    EXPECT_EQ(segcrypt(password, salt13), segcrypt(password.substr(0, 8), salt13));
    EXPECT_EQ(segcrypt(password, salt13).size(), 13u);
    EXPECT_EQ(segcrypt(password, salt13.substr(0, 12)).size(), 35u);
    EXPECT_EQ(segcrypt(password, salt13 + "x").size(), 35u);
}

TEST(SegmentedCrypt, OnlyTheFirstTwoSaltCharactersCount)
{
    const std::string password = password_of(30);
    const std::string result = segcrypt(password, "Ab");
    // A DES hash begins with its salt.
    EXPECT_EQ(result.substr(0, 2), "Ab");
    EXPECT_EQ(segcrypt(password, "AbCdEf"), result);
    EXPECT_NE(segcrypt(password, "Ac"), result);
}

TEST(SegmentedCrypt, EveryCharacterOfEachSegmentCounts)
{
    // The passwords differ only at the ninth character, then only at the seventeenth, so the
    // difference lies in the second and third segments alone.
    EXPECT_NE(segcrypt("aaaaaaaab", "ab"), segcrypt("aaaaaaaac", "ab"));
    EXPECT_NE(segcrypt("aaaaaaaabbbbbbbbc", "ab"), segcrypt("aaaaaaaabbbbbbbbd", "ab"));
}

TEST(SegmentedCrypt, SaltsDesCryptRefusesAreInvalid)
{
    // The list has salts that are too short, salts with a character outside the DES alphabet, and
    // the "$1$" and "_" prefixes that some systems' crypt takes for other methods.
    for (const char *salt : {"", "a", "$1", "$1$abcdefgh", "!!", "a:", "_abcdefgh", "a\n"}) {
        // Cleared first so that an EINVAL left by the previous salt cannot pass for this one's.
        errno = 0;
        char *result = segmented_crypt("password", salt);
        EXPECT_EQ(result, nullptr) << salt;
        EXPECT_EQ(errno, EINVAL) << salt;
        std::free(result);
    }
    errno = 0;
    EXPECT_EQ(segmented_crypt("password", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(segmented_crypt(nullptr, "ab"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}
