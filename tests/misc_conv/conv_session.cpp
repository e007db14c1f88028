/*
 * Spawns the driver with its standard streams and a report channel on pipes, optionally beside a
 * pseudo-terminal, and gathers what it writes into four growing strings. The waiting, typing and
 * finishing methods move data through pump(), which appends to those strings; the lookup methods
 * only parse the report text gathered so far. Descriptors and the process id use -1 for "none",
 * and that state steers where typed bytes go and what is cleaned up. Call finish() before reading
 * the exit status or end signal, as it alone sets them.
 */
#include "conv_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <csignal>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

extern char **environ;

namespace {

// Upper bound of every wait: a hung conversation fails the test, it does
// not hang the suite. Nothing is timed.
constexpr auto patience = std::chrono::seconds(20);

// Splits the macro at whitespace, so an emulator may carry its own arguments. Without the macro
// the list is empty and the driver's path itself becomes the program to run.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
#ifdef PAM_TEST_EMULATOR
    std::istringstream in(PAM_TEST_EMULATOR);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
#endif
    return words;
}

// Takes lower-case digits only: '7' gives 7 and 'c' gives 12. There is no check for other
// characters.
int decode_hex(char c)
{
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace

// An early return leaves driver_ at -1, so started() is false; callers must test that, since a
// constructor gives no result.
conv_session::conv_session(input source, const std::vector<std::string> &messages,
                           const std::string &watch_marker, bool as_job, long fail_at,
                           const std::vector<std::string> &driver_flags)
{
    std::vector<std::string> argv = emulator_words();
    argv.push_back(CONV_DRIVER_PATH);
    std::string slave_name;
    bool has_terminal = source == input::terminal || source == input::redirected;
    if (has_terminal) {
        // O_NOCTTY keeps the terminal from becoming the test program's own controlling terminal,
        // where a typed interrupt character could signal the tests.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        slave_name = ptsname(master_);
        // As a terminal emulator in a UTF-8 locale sets it: the kernel's
        // erase then takes a whole character.
        termios mode{};
        if (tcgetattr(master_, &mode) == 0) {
            mode.c_iflag |= IUTF8;
            tcsetattr(master_, TCSANOW, &mode);
        }
        // The same descriptor under two names: screen_fd_ may be given up when reading ends, while
        // master_ remains for typing and for settings().
        screen_fd_ = master_;
        // Held open here so the master never reads as hung up, before the
        // driver opens the terminal or after it is gone.
        held_slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        argv.push_back("--tty");
        argv.push_back(slave_name);
        if (as_job) {
            argv.push_back("--job");
        }
        if (source == input::redirected) {
            argv.push_back("--keep-stdin");
        }
    }
    if (!watch_marker.empty()) {
        argv.push_back("--watch");
        argv.push_back(watch_marker);
        if (fail_at > 0) {
            argv.push_back("--fail");
            argv.push_back(std::to_string(fail_at));
        }
    }
    argv.insert(argv.end(), driver_flags.begin(), driver_flags.end());
    argv.insert(argv.end(), messages.begin(), messages.end());

    int in_pipe[2], out_pipe[2], err_pipe[2], report_pipe[2];
    // Close-on-exec keeps these numbers out of the driver; the copies made by dup2 below do not
    // inherit the flag, so it keeps just those.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (source == input::pipe || source == input::redirected) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else if (source == input::unreadable) {
        // A descriptor open for writing only: every read fails.
        posix_spawn_file_actions_adddup2(&actions, in_pipe[1], 0);
    } else {
        // Replaced by the terminal in the driver.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_adddup2(&actions, report_pipe[1], 3);
    std::vector<char *> args;
    // These pointers reach into the strings of argv, which must stay unchanged until the spawn is
    // done.
    for (std::string &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    // A driver that ended early (an allocation made to fail) must fail its
    // case, not end the test program when typed input finds no reader (the
    // driver sets its own signals back to their defaults).
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = -1;
    // A search by name finds the emulator of a cross build; a path is used as it is.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // pipes would never report end of file and finish() would run into its bound.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(report_pipe[1]);
    if (source == input::unreadable || source == input::terminal) {
        close(in_pipe[1]);
    } else {
        stdin_ = in_pipe[1];
    }
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    report_fd_ = report_pipe[0];
    driver_ = pid;
}

conv_session::~conv_session()
{
    // finish() sets driver_ to -1 once it has reaped the process, so a process id that may since
    // have been reused is not signalled.
    if (driver_ > 0) {
        kill(driver_, SIGKILL);
        waitpid(driver_, nullptr, 0);
    }
    // screen_fd_ is left out because it is master_'s number, which must be closed only once.
    for (int fd : {master_, held_slave_, stdin_, out_fd_, err_fd_, report_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Does one poll round and reads at most 4096 bytes from each ready source. True means that bytes
// arrived; a timeout, a poll error or a round that met only ends of input gives false.
bool conv_session::pump(int timeout_ms)
{
    // References, so that retiring a descriptor below changes the member itself.
    struct source {
        int &fd;
        std::string &text;
    } sources[] = {{screen_fd_, screen_}, {out_fd_, out_}, {err_fd_, err_}, {report_fd_, report_}};
    pollfd fds[4];
    nfds_t count = 0;
    for (const source &s : sources) {
        // A retired source keeps its slot: poll skips negative descriptors, and the indexes of fds
        // and sources stay in step.
        fds[count++] = {s.fd, POLLIN, 0};
    }
    int ready = poll(fds, count, timeout_ms);
    if (ready <= 0) {
        return false;
    }
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
        // Tests for any event, not just POLLIN, because a closed pipe may raise POLLHUP alone and
        // must still be read to find its end.
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sources[i].text.append(buffer, static_cast<size_t>(got));
            any = true;
        } else if (&sources[i].fd == &screen_fd_) {
            // The terminal's last user is gone (EIO): nothing more to show,
            // but the master stays open so its settings can still be read.
            screen_fd_ = -1;
        } else {
            close(sources[i].fd);
            sources[i].fd = -1;
        }
    }
    return any;
}

// Each match moves screen_seen_ past itself, so a repeated prompt must appear again. With
// "Password: \r\nPassword: " the first wait stops at 10, the second matches at 12 and stops at 22.
// A timeout consumes nothing.
bool conv_session::wait_for_screen(const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t at = screen_.find(text, screen_seen_);
        if (at != std::string::npos) {
            screen_seen_ = at + text.size();
            return true;
        }
        pump(100);
    }
    return false;
}

// Searches from the start and consumes nothing, so text that was already waited for matches again
// at once.
bool conv_session::wait_for_output(const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump(100);
    }
    return true;
}

bool conv_session::wait_for_screen_or_report(const std::string &text, const std::string &key)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // The screen is checked before the report, so true wins when one pump brought both.
        size_t at = screen_.find(text, screen_seen_);
        if (at != std::string::npos) {
            screen_seen_ = at + text.size();
            return true;
        }
        if (!reported(key).empty()) {
            return false;
        }
        pump(100);
    }
    return false;
}

void conv_session::type(const std::string &bytes)
{
    // After close_input() stdin_ is -1, and further typing goes to the terminal.
    write_draining(stdin_ >= 0 ? stdin_ : master_, bytes);
}

void conv_session::type_on_terminal(const std::string &bytes)
{
    write_draining(master_, bytes);
}

// Writes pieces of at most 256 bytes with a pump after each: 300 bytes go out as 256 and 44. Any
// error other than EINTR or EAGAIN, such as EPIPE from a driver that has ended, drops the rest
// silently.
void conv_session::write_draining(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Drain the other side as well, so a long answer echoed or not never stalls.
        ssize_t n = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 256));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                pump(10);
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
        pump(0);
    }
}

void conv_session::close_input()
{
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
}

std::string conv_session::wait_for_report(const std::string &prefix)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::string value = reported(prefix);
        // The value is looked up before the clock is tested, so a line brought by the last pump
        // still counts.
        if (!value.empty() || std::chrono::steady_clock::now() >= deadline) {
            return value;
        }
        pump(100);
    }
}

// Takes the end of the report pipe as the sign that the driver is done, and only then calls the
// blocking waitpid. A second call returns false, as driver_ is already -1.
bool conv_session::finish()
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (report_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pump(100);
    }
    // What the driver wrote last may still sit in the pipes.
    while (pump(0)) {
    }
    if (report_fd_ >= 0 || driver_ <= 0) {
        return false;
    }
    int status = 0;
    waitpid(driver_, &status, 0);
    driver_ = -1;
    end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// Works after the driver's end too, since both sides of the terminal stay open here. Without a
// terminal the result is all zeros.
termios conv_session::settings() const
{
    termios now{};
    tcgetattr(master_, &now);
    return now;
}

// Needs the "worker" line to have been pumped in already; until then no signal is sent.
void conv_session::signal_worker(int signal)
{
    std::string worker = reported("worker");
    if (!worker.empty()) {
        kill(static_cast<pid_t>(std::stol(worker)), signal);
    }
}

// Returns the first match only. The space after the key keeps "resp 1" from matching "resp 10
// ...". A line that is just the key returns the key itself, so a bare flag differs from an absent
// one.
std::string conv_session::reported(const std::string &key) const
{
    std::istringstream lines(report_);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) {
            return line.substr(key.size() + 1);
        }
        if (line == key) {
            return key;
        }
    }
    return "";
}

// Keeps report order and, unlike reported(), skips lines that hold the key alone.
std::vector<std::string> conv_session::all_reported(const std::string &key) const
{
    std::vector<std::string> values;
    std::istringstream lines(report_);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) {
            values.push_back(line.substr(key.size() + 1));
        }
    }
    return values;
}

std::string conv_session::answer(int i) const
{
    std::string value = reported("resp " + std::to_string(i));
    if (value.empty()) {
        return "(absent)";
    }
    if (value == "null") {
        return "(null)";
    }
    // An empty answer needs its own mark, because reported() returns "" for an absent line.
    if (value == "-") {
        return "";
    }
    std::string text;
    // Two digits make one byte: "616c" gives 6*16+1 = 97 and 6*16+12 = 108, the text "al".
    for (size_t k = 0; k + 1 < value.size(); k += 2) {
        text += static_cast<char>(decode_hex(value[k]) * 16 + decode_hex(value[k + 1]));
    }
    return text;
}
