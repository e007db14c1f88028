// The segcrypt program as a user runs it: what it writes where, and its
// exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_process.h"
#include "segmented_crypt.h"

namespace {

// status starts at -1, which no test here expects, and run replaces it with the exit status.
struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs the built program with exactly these argv words (argv[0] included).
ProgramRun run(const std::vector<std::string> &words)
{
    // The program is started from its built path, while options.argv0 carries the name it is to
    // see; the usage cases depend on that difference. An empty word list makes at(0) throw.
    proc::Options options;
    options.argv0 = words.at(0);
    std::vector<std::string> argv = words;
    argv[0] = SEGCRYPT_PROGRAM;
    proc::Outcome outcome = proc::run(argv, options);
    return {outcome.out, outcome.err, outcome.exit_status};
}

// Copies the result before freeing it. A null result becomes an empty string.
std::string routine(const char *password, const char *salt)
{
    char *r = segmented_crypt(password, salt);
    std::string s = r != nullptr ? r : "";
    std::free(r);
    return s;
}

}  // namespace

TEST(SegcryptProgram, PrintsTheSegmentedCryptOfPasswordAndSalt)
{
    // The expected text comes from calling the routine directly, so this checks the printing, not
    // the hash. These 28 characters make four segments, 46 characters before the newline.
    const ProgramRun r = run({"segcrypt", "correct horse battery staple", "ab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, routine("correct horse battery staple", "ab") + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(SegcryptProgram, ArgumentsAfterTheSaltAreIgnored)
{
    const ProgramRun r = run({"segcrypt", "secret", "xy", "extra", "more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, routine("secret", "xy") + "\n");
}

TEST(SegcryptProgram, TooFewArgumentsShowUsageAndSucceed)
{
    struct Case {
        std::vector<std::string> words;
        const char *usage;
    };
    // With "./segcrypt" the first slash is at index 1, leaving "segcrypt"; with the absolute path
    // it is at index 0, so the directories stay.
    const Case cases[] = {
        {{"segcrypt"}, "Usage: segcrypt password salt\n"},
        {{"segcrypt", "only-password"}, "Usage: segcrypt password salt\n"},
        // The name shown starts after the first '/' of the invocation word.
        {{"/usr/local/bin/segcrypt", "pw"}, "Usage: usr/local/bin/segcrypt password salt\n"},
        {{"./segcrypt"}, "Usage: segcrypt password salt\n"},
    };
    for (const Case &c : cases) {
        const ProgramRun r = run(c.words);
        EXPECT_EQ(r.status, 0) << c.words[0];
        EXPECT_EQ(r.err, c.usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(SegcryptProgram, InvalidSaltIsReportedWithStatusOne)
{
    // Two salts are too short, and the third has characters outside the DES salt alphabet.
    for (const char *salt : {"", "a", "!!"}) {
        const ProgramRun r = run({"segcrypt", "password", salt});
        EXPECT_EQ(r.status, 1) << salt;
        EXPECT_EQ(r.err, "segcrypt: invalid salt\n") << salt;
        EXPECT_EQ(r.out, "") << salt;
    }
}
