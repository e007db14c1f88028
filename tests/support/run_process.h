// Runs a program as a child process and collects what it did.
#ifndef TESTS_SUPPORT_RUN_PROCESS_H
#define TESTS_SUPPORT_RUN_PROCESS_H

#include <string>
#include <vector>

namespace proc {

struct Outcome {
    int exit_status = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct Options {
    std::vector<std::string> extra_env;  // "NAME=value" added to the environment
    int run_as_uid = -1;                 // switch the child to this uid (needs root)
    bool through_emulator = true;        // prefix the emulator of a cross build
    std::string argv0;                   // argv[0] the program sees, when not its path
};

// argv[0] is the program's path. The child is spawned, not forked, unless
// it must switch ids: under qemu-user a child forked by the emulated test
// never runs, while a spawned one does.
Outcome run(const std::vector<std::string> &argv, const Options &options = {});

// True when the tests run under a cross-build emulator (qemu-user).
bool emulated();

}  // namespace proc

#endif
