// The segcrypt program as a user runs it: what it writes where, and its
// exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "segmented_crypt.h"

namespace {

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;
};

std::string drain(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The emulator command of a cross build (qemu-user), split into words;
// empty for a native build.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    std::istringstream in(SEGCRYPT_EMULATOR);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Runs the built program with exactly these argv words (argv[0] included).
// Output is small, so reading one pipe after the other cannot stall it.
ProgramRun run(const std::vector<std::string> &words)
{
    int out[2];
    int err[2];
    ProgramRun result;
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // A cross build has no kernel support for running the target's binaries
    // directly: go through the emulator, handing it argv[0] with -0.
    std::vector<std::string> command = emulator_words();
    const bool emulated = !command.empty();
    if (emulated) {
        command.insert(command.end(), {"-0", words.at(0), SEGCRYPT_PROGRAM});
        command.insert(command.end(), words.begin() + 1, words.end());
    } else {
        command = words;
    }
    const char *program = emulated ? command[0].c_str() : SEGCRYPT_PROGRAM;
    std::vector<char *> argv;
    for (const std::string &w : command) {
        argv.push_back(const_cast<char *>(w.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << SEGCRYPT_PROGRAM;
        return result;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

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
    for (const char *salt : {"", "a", "!!"}) {
        const ProgramRun r = run({"segcrypt", "password", salt});
        EXPECT_EQ(r.status, 1) << salt;
        EXPECT_EQ(r.err, "segcrypt: invalid salt\n") << salt;
        EXPECT_EQ(r.out, "") << salt;
    }
}
