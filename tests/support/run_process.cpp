/*
 * Starts a child with its standard output and error on two pipes, reads both until they close,
 * then reaps it. run() builds the words and the environment as strings, points null-ended arrays
 * at them, and forks only when a uid is given. Order matters: the parent closes its write ends
 * before draining, because a pipe reports end of file only once no writer is left, and it waits
 * after draining, because a child blocked on a full pipe cannot exit. report_from_child() stands
 * apart: it forks without an exec and gets its text back through shared memory.
 */
#include "run_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PAM_TEST_EMULATOR
#define PAM_TEST_EMULATOR ""
#endif

namespace proc {

namespace {

// Splits the macro at whitespace. An empty list means a native run to both emulated() and
// command_words().
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    std::istringstream in(PAM_TEST_EMULATOR);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Serves both pipes as data arrives: reading one to its end first could leave the child stuck
// writing to the other.
void drain(int out_fd, int err_fd, Outcome &outcome)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents, so the read below runs, returns 0 and
            // closes that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe is not reported again
                // while the other stays open.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
        }
    }
}

// The words to execute: the emulator's (a cross build cannot run the
// target's binaries directly), then the program and its arguments. A chosen
// argv[0] goes to the emulator through -0, or stands first natively.
std::vector<std::string> command_words(const std::vector<std::string> &argv, const Options &options)
{
    // For argv {"/t/app", "x"} and argv0 "su", a native run gives {"su", "x"}; a one-word emulator
    // E gives {E, "-0", "su", "/t/app", "x"}.
    std::vector<std::string> words = options.through_emulator ? emulator_words()
                                                              : std::vector<std::string>{};
    if (!words.empty() && !options.argv0.empty()) {
        words.insert(words.end(), {"-0", options.argv0});
    }
    words.insert(words.end(), argv.begin(), argv.end());
    if (words.size() == argv.size() && !options.argv0.empty()) {
        words[0] = options.argv0;
    }
    return words;
}

// The pointers reach into the strings of `words`, which must stay alive and unchanged until the
// child has started.
std::vector<char *> pointers_to(std::vector<std::string> &words)
{
    std::vector<char *> pointers;
    for (std::string &w : words) {
        pointers.push_back(w.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment, with each "NAME=value" of `extra` replacing
// the variable of that name.
std::vector<std::string> environment_with(const std::vector<std::string> &extra)
{
    auto name_of = [](const std::string &assignment) {
        return assignment.substr(0, assignment.find('='));
    };
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string assignment = *entry;
        bool replaced = false;
        for (const std::string &e : extra) {
            // Whole names are compared, so an extra "PATHX=1" leaves PATH alone.
            replaced = replaced || name_of(e) == name_of(assignment);
        }
        if (!replaced) {
            environment.push_back(assignment);
        }
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

pid_t spawn(const char *path, std::vector<char *> &argv, std::vector<char *> &envp, int out_fd,
            int err_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, so 1 and 2 survive the exec while the pipe's own
    // descriptors close.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, path, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// Switching ids needs code between fork and exec, which spawning cannot run.
pid_t fork_as(int uid, const char *path, std::vector<char *> &argv, std::vector<char *> &envp,
              int out_fd, int err_fd)
{
    pid_t child = fork();
    if (child == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        auto id = static_cast<uid_t>(uid);
        // Setting the real, effective and saved ids together leaves no old id to return to. Exit
        // status 126 marks a failed switch, 127 a failed exec.
        if (setresuid(id, id, id) != 0) {
            _exit(126);
        }
        execvpe(path, argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

}  // namespace

bool emulated() { return !emulator_words().empty(); }

std::string report_from_child(const std::function<std::string()> &body, unsigned alarm_seconds)
{
    constexpr size_t kReportSize = 1 << 16;
    // The mapping must be shared: with a private one the child's writes would stay in its own
    // copy.
    void *shared = mmap(nullptr, kReportSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (shared == MAP_FAILED) {
        return "mmap failed";
    }
    auto *report = static_cast<char *>(shared);
    report[0] = '\0';
    pid_t child = fork();
    if (child == 0) {
        alarm(alarm_seconds);
        std::string text = body();
        // At most 65535 bytes are copied, so the last byte of the zero-filled mapping still ends
        // the text.
        std::strncpy(report, text.c_str(), kReportSize - 1);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Copied out before the mapping goes away.
    std::string text = report;
    munmap(shared, kReportSize);
    if (WIFSIGNALED(status)) {
        return "child ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + text;
    }
    return text;
}

Outcome run(const std::vector<std::string> &argv, const Options &options)
{
    std::vector<std::string> words = command_words(argv, options);
    std::vector<char *> c_argv = pointers_to(words);
    std::vector<std::string> environment = environment_with(options.extra_env);
    std::vector<char *> c_envp = pointers_to(environment);
    // The emulator when there is one (found through PATH), else the program.
    const char *path = words.size() > argv.size() ? words[0].c_str() : argv[0].c_str();

    int out_pipe[2];
    int err_pipe[2];
    Outcome outcome;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return outcome;
    }
    pid_t child = options.run_as_uid >= 0
                      ? fork_as(options.run_as_uid, path, c_argv, c_envp, out_pipe[1], err_pipe[1])
                      : spawn(path, c_argv, c_envp, out_pipe[1], err_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], outcome);
    int status = 0;
    // A failed start or a death by signal leaves exit_status at -1. The test for a positive pid
    // also keeps waitpid(-1) from reaping some other child.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace proc
