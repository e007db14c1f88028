// Runs a program as a child process and collects what it did.
#ifndef TESTS_SUPPORT_RUN_PROCESS_H
#define TESTS_SUPPORT_RUN_PROCESS_H

#include <functional>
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

// Runs `body` in a forked child (so it may change descriptors, limits or
// system-call filters freely) and returns the text it reported. When
// `alarm_seconds` is not 0 a timer ends a child that blocks. A child that
// does not exit 0 gives "child failed: <text>", one ended by a signal
// "child ended by signal <n>".
std::string report_from_child(const std::function<std::string()> &body,
                              unsigned alarm_seconds = 0);

}  // namespace proc

#endif
