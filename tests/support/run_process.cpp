#include "run_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PAM_TEST_EMULATOR
#define PAM_TEST_EMULATOR ""
#endif

namespace proc {

namespace {

std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    std::istringstream in(PAM_TEST_EMULATOR);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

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
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace

bool emulated() { return !emulator_words().empty(); }

Outcome run(const std::vector<std::string> &argv, const Options &options)
{
    std::vector<std::string> words = options.through_emulator ? emulator_words()
                                                              : std::vector<std::string>{};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char *> c_argv;
    for (std::string &w : words) {
        c_argv.push_back(w.data());
    }
    c_argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    Outcome outcome;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return outcome;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (const std::string &assignment : options.extra_env) {
            putenv(strdup(assignment.c_str()));
        }
        if (options.run_as_uid >= 0) {
            auto uid = static_cast<uid_t>(options.run_as_uid);
            if (setresuid(uid, uid, uid) != 0) {
                _exit(126);
            }
        }
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], outcome);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace proc
