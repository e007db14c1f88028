// Runs misc_conv once, as a terminal program would, for the terminal
// conversation tests; reports what it got on descriptor 3.
//
//   conv_driver [--tty PATH [--job] [--keep-stdin]] [--watch MARKER [--fail N]]
//               [--threads N] [--own-handler SIGNAL] [--ignore SIGNAL] [--nonblocking]
//               [--raw | --nonl] [--cancel] [--reuse-descriptors] [--no-resp] STYLE:TEXT...
//
// With --tty, the driver makes PATH the controlling terminal of a new
// session and its standard input, and converses on it; with --keep-stdin
// as well, standard input stays what it was (answers redirected while a
// terminal is attached). With --job as well, the conversation runs
// in a child in the terminal's foreground process group, the way a shell
// runs a job, so that a stop from the keyboard really stops it (the
// driver's own group, orphaned, would ignore it). Without --tty the
// conversation runs in a new session without a terminal, on standard input.
// With --threads, N threads each run the conversation at once while the
// main thread waits for them (one thread: the answer is read in a worker).
// --own-handler installs the program's own handler for SIGNAL first;
// --ignore sets SIGNAL ignored first;
// --nonblocking makes standard input non-blocking. --raw puts the terminal
// in raw mode first (cfmakeraw, as a full-screen program leaves it),
// --nonl only turns its carriage-return mapping off (curses' nonl()).
// --cancel runs the conversation in a thread that is cancelled once the
// prompt waits, then converses again on the main thread.
// --reuse-descriptors converses once, then closes every descriptor above
// the terminal's (as a program does before running helpers) and opens a
// pipe of its own, holding a line, before the reported conversation.
// --no-resp passes no response pointer.
//
// Lines written to descriptor 3:
//   worker <pid>               the process that converses (--tty only)
//   from <path>                the file misc_conv was loaded from
//   result <code>              what misc_conv returned
//   null-array                 *resp was null
//   resp <i> null|<hex>        each answer
//   restored <0|1>             the terminal's settings after == before (--tty)
//   unwiped-frees <n>|skipped  freed blocks still holding MARKER (--watch)
//   injected <0|1>             the N-th allocation in misc_conv failed (--fail)
//   leaked <n>                 blocks misc_conv allocated and kept, beyond
//                              the answers it handed over (--watch)
//   dispositions-kept <0|1>    the watched signals' dispositions after == before
//   cpu-us <n>                 processor time the process used during misc_conv
//   thread-result <code>       what misc_conv returned in one thread (--threads)
//   thread-answer <hex>        the answer that thread got (--threads)
//   handled <n>                the program's own handler ran for signal n
//   stopped                    the worker stopped (--job)
//   cancelled <0|1>            the thread ended as cancelled (--cancel)
//   cancel-restored <0|1>      settings after the cancelled thread == before
//   cancel-dispositions-kept <0|1>  the same for the dispositions
//   cancel unsupported         the platform has no thread cancellation
//   own-pipe <hex>|-           what the program's own pipe still held
//                              afterwards (--reuse-descriptors)
//   exit <n> | signal <n>      how the worker ended (--job)
#include <security/pam_misc.h>

#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef CONV_DRIVER_WATCH
#include "alloc_double.h"
#include "freed_watch.h"
#endif

namespace {

FILE *report = nullptr;

struct options {
    const char *tty = nullptr;
    const char *marker = nullptr;
    bool job = false;
    bool keep_stdin = false;
    bool nonblocking = false;
    int threads = 0;
    int own_handler = 0;
    int ignored = 0;
    bool raw = false;
    bool nonl = false;
    bool cancel = false;
    bool reuse_descriptors = false;
    bool no_resp = false;
    long fail_at = 0;
    std::vector<pam_message> messages;
};

bool parse(int argc, char **argv, options &opts)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--tty" && i + 1 < argc) {
            opts.tty = argv[++i];
        } else if (arg == "--fail" && i + 1 < argc) {
            opts.fail_at = std::atol(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            opts.threads = std::atoi(argv[++i]);
        } else if (arg == "--own-handler" && i + 1 < argc) {
            opts.own_handler = std::atoi(argv[++i]);
        } else if (arg == "--ignore" && i + 1 < argc) {
            opts.ignored = std::atoi(argv[++i]);
        } else if (arg == "--nonblocking") {
            opts.nonblocking = true;
        } else if (arg == "--raw") {
            opts.raw = true;
        } else if (arg == "--nonl") {
            opts.nonl = true;
        } else if (arg == "--cancel") {
            opts.cancel = true;
        } else if (arg == "--reuse-descriptors") {
            opts.reuse_descriptors = true;
        } else if (arg == "--no-resp") {
            opts.no_resp = true;
        } else if (arg == "--keep-stdin") {
            opts.keep_stdin = true;
        } else if (arg == "--job") {
            opts.job = true;
        } else if (arg == "--watch" && i + 1 < argc) {
            opts.marker = argv[++i];
        } else {
            const char *colon = std::strchr(argv[i], ':');
            if (colon == nullptr) {
                return false;
            }
            opts.messages.push_back({std::atoi(argv[i]), colon + 1});
        }
    }
    return !opts.messages.empty();
}

std::string hex(const char *text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out.empty() ? "-" : out;
}

// Wipes and frees the answers, as the library does with those it receives.
void release(pam_response *responses, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            std::memset(responses[i].resp, 0, std::strlen(responses[i].resp));
            __asm__ __volatile__("" : : "r"(responses[i].resp) : "memory");
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Every catchable signal: the conversation may take any of them over
// while it holds a terminal.
constexpr int signal_count = 65;

struct dispositions {
    struct sigaction of[signal_count];
};

dispositions current_dispositions()
{
    dispositions now{};
    for (int i = 1; i < signal_count; ++i) {
        sigaction(i, nullptr, &now.of[i]);
    }
    return now;
}

bool same_dispositions(const dispositions &a, const dispositions &b)
{
    for (int i = 1; i < signal_count; ++i) {
        // The flags are not compared: the C library adds its own on the way in.
        if (a.of[i].sa_handler != b.of[i].sa_handler) {
            return false;
        }
    }
    return true;
}

long cpu_microseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval &t) { return t.tv_sec * 1000000L + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// The program's own handler: only async-signal-safe calls.
void own_handler(int signal_number)
{
    char line[] = "handled 00\n";
    size_t at = 8;
    if (signal_number >= 10) {
        line[at++] = static_cast<char>('0' + signal_number / 10);
    }
    line[at++] = static_cast<char>('0' + signal_number % 10);
    line[at++] = '\n';
    ssize_t ignored = write(3, line, at);
    (void)ignored;
}

// Every field of the settings, the special characters and the speeds included.
bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

#ifdef CONV_DRIVER_WATCH
// Blocks handed to the caller: the array and each answer.
long handed_blocks(const pam_response *responses, size_t count)
{
    if (responses == nullptr) {
        return 0;
    }
    long blocks = 1;
    for (size_t i = 0; i < count; ++i) {
        blocks += responses[i].resp != nullptr ? 1 : 0;
    }
    return blocks;
}
#endif

void converse(const options &opts, int tty)
{
    Dl_info where{};
    if (dladdr(reinterpret_cast<void *>(&misc_conv), &where) != 0 && where.dli_fname != nullptr) {
        std::fprintf(report, "from %s\n", where.dli_fname);
    }
    std::vector<const pam_message *> pointers;
    for (const pam_message &m : opts.messages) {
        pointers.push_back(&m);
    }
    termios before{};
    if (tty >= 0) {
        tcgetattr(tty, &before);
    }
    dispositions before_dispositions = current_dispositions();
    std::fflush(report);
#ifdef CONV_DRIVER_WATCH
    // The standard output's buffer would otherwise be allocated inside
    // misc_conv and counted as kept by it.
    static char output_buffer[BUFSIZ];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    if (opts.marker != nullptr) {
        freedwatch::reset(opts.marker);
        allocdbl::arm(opts.fail_at);
    }
#endif
    pam_response *responses = nullptr;
    long cpu_before = cpu_microseconds();
    int result = misc_conv(static_cast<int>(pointers.size()), pointers.data(),
                           opts.no_resp ? nullptr : &responses, nullptr);
    long cpu_used = cpu_microseconds() - cpu_before;
#ifdef CONV_DRIVER_WATCH
    long leaked = 0;
    bool injected = false;
    if (opts.marker != nullptr) {
        leaked = allocdbl::live_blocks() - handed_blocks(responses, pointers.size());
        injected = allocdbl::injected();
        allocdbl::disarm();
    }
#endif
    std::string answers;
    if (responses == nullptr) {
        answers = "null-array\n";
    } else {
        for (size_t i = 0; i < pointers.size(); ++i) {
            const char *resp = responses[i].resp;
            answers += "resp " + std::to_string(i) + " " +
                       (resp == nullptr ? std::string("null") : hex(resp)) + "\n";
        }
        release(responses, pointers.size());
    }
#ifdef CONV_DRIVER_WATCH
    long unwiped = 0;
    if (opts.marker != nullptr) {
        freedwatch::stop();
        unwiped = freedwatch::marker_frees();
    }
#endif
    std::fprintf(report, "result %d\n%s", result, answers.c_str());
    std::fprintf(report, "cpu-us %ld\ndispositions-kept %d\n", cpu_used,
                 same_dispositions(before_dispositions, current_dispositions()) ? 1 : 0);
    if (tty >= 0) {
        termios after{};
        tcgetattr(tty, &after);
        std::fprintf(report, "restored %d\n", same_settings(before, after) ? 1 : 0);
    }
    if (opts.marker != nullptr) {
#ifdef CONV_DRIVER_WATCH
        std::fprintf(report, "unwiped-frees %ld\nleaked %ld\n", unwiped, leaked);
        if (opts.fail_at > 0) {
            std::fprintf(report, "injected %d\n", injected ? 1 : 0);
        }
#else
        std::fprintf(report, "unwiped-frees skipped\n");
#endif
    }
    std::fflush(report);
}

// The conversation in `opts.threads` threads at once, the main thread
// waiting for them all.
void converse_in_threads(const options &opts, int tty)
{
    std::vector<const pam_message *> pointers;
    for (const pam_message &m : opts.messages) {
        pointers.push_back(&m);
    }
    termios before{};
    tcgetattr(tty, &before);
    dispositions before_dispositions = current_dispositions();
    std::mutex report_lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < opts.threads; ++i) {
        threads.emplace_back([&] {
            pam_response *responses = nullptr;
            int result = misc_conv(static_cast<int>(pointers.size()), pointers.data(), &responses,
                                   nullptr);
            std::lock_guard<std::mutex> hold(report_lock);
            std::fprintf(report, "thread-result %d\n", result);
            if (responses != nullptr) {
                std::fprintf(report, "thread-answer %s\n",
                             responses[0].resp == nullptr ? "null" : hex(responses[0].resp).c_str());
                release(responses, pointers.size());
            }
            std::fflush(report);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    termios after{};
    tcgetattr(tty, &after);
    std::fprintf(report, "restored %d\ndispositions-kept %d\n", same_settings(before, after) ? 1 : 0,
                 same_dispositions(before_dispositions, current_dispositions()) ? 1 : 0);
    std::fflush(report);
}

#ifndef __BIONIC__
bool echo_off(int tty)
{
    termios now{};
    return tcgetattr(tty, &now) == 0 && (now.c_lflag & ECHO) == 0;
}

void *converse_until_cancelled(void *messages)
{
    auto *pointers = static_cast<std::vector<const pam_message *> *>(messages);
    pam_response *responses = nullptr;
    misc_conv(static_cast<int>(pointers->size()), pointers->data(), &responses, nullptr);
    return nullptr;
}
#endif

// A thread cancelled while its prompt waits; then the reported
// conversation on the main thread, which waits forever if the cancelled
// one kept the process's turn.
void converse_after_cancel(const options &opts, int tty)
{
#ifdef __BIONIC__
    std::fprintf(report, "cancel unsupported\n");
    std::fflush(report);
#else
    std::vector<const pam_message *> pointers;
    for (const pam_message &m : opts.messages) {
        pointers.push_back(&m);
    }
    termios before{};
    tcgetattr(tty, &before);
    dispositions before_dispositions = current_dispositions();
    pthread_t reader;
    if (pthread_create(&reader, nullptr, converse_until_cancelled, &pointers) != 0) {
        return;
    }
    // Bounded wait until the prompt waits with echo off.
    for (int i = 0; i < 2000 && !echo_off(tty); ++i) {
        usleep(10 * 1000);
    }
    pthread_cancel(reader);
    void *ended = nullptr;
    pthread_join(reader, &ended);
    termios after{};
    tcgetattr(tty, &after);
    std::fprintf(report, "cancelled %d\ncancel-restored %d\ncancel-dispositions-kept %d\n",
                 ended == PTHREAD_CANCELED ? 1 : 0, same_settings(before, after) ? 1 : 0,
                 same_dispositions(before_dispositions, current_dispositions()) ? 1 : 0);
    std::fflush(report);
#endif
    converse(opts, tty);
}

// One conversation, then every descriptor above the terminal's closed (the
// conversation's own included) and a pipe of the program's own opened,
// likely on the numbers the conversation had used.
void converse_after_closing_descriptors(const options &opts, int tty)
{
    std::vector<const pam_message *> pointers;
    for (const pam_message &m : opts.messages) {
        pointers.push_back(&m);
    }
    pam_response *responses = nullptr;
    misc_conv(static_cast<int>(pointers.size()), pointers.data(), &responses, nullptr);
    if (responses != nullptr) {
        release(responses, pointers.size());
    }
    for (int fd = tty + 1; fd < 1024; ++fd) {
        close(fd);
    }
    int own[2];
    if (pipe(own) != 0) {
        return;
    }
    const char line[] = "program-data";
    if (write(own[1], line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) {
        return;
    }
    converse(opts, tty);
    fcntl(own[0], F_SETFL, O_NONBLOCK);
    char kept[64] = {};
    ssize_t got = read(own[0], kept, sizeof kept - 1);
    std::fprintf(report, "own-pipe %s\n", got > 0 ? hex(kept).c_str() : "-");
    std::fflush(report);
}

// The program's own terminal mode, set before it converses.
void set_program_mode(const options &opts, int tty)
{
    termios mode{};
    if (!(opts.raw || opts.nonl) || tcgetattr(tty, &mode) != 0) {
        return;
    }
    if (opts.raw) {
        cfmakeraw(&mode);
    } else {
        mode.c_iflag &= static_cast<tcflag_t>(~ICRNL);
    }
    tcsetattr(tty, TCSANOW, &mode);
}

// The conversation the options ask for, on the terminal `tty`.
void converse_on_terminal(const options &opts, int tty)
{
    set_program_mode(opts, tty);
    if (opts.threads > 0) {
        converse_in_threads(opts, tty);
    } else if (opts.cancel) {
        converse_after_cancel(opts, tty);
    } else if (opts.reuse_descriptors) {
        converse_after_closing_descriptors(opts, tty);
    } else {
        converse(opts, tty);
    }
}

// The worker: its own process group, in the terminal's foreground.
int run_worker(const options &opts, int tty)
{
    setpgid(0, 0);
    std::signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, getpid());
    std::signal(SIGTTOU, SIG_DFL);
    converse_on_terminal(opts, tty);
    return 0;
}

// The session leader: owns the terminal and watches the worker like a shell.
int run_leader(const options &opts)
{
    if (setsid() < 0) {
        return 2;
    }
    int tty = open(opts.tty, O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) {
        return 2;
    }
    // The answers come from standard input: the terminal, unless the
    // driver was asked to keep the standard input it was given.
    if (!opts.keep_stdin && dup2(tty, STDIN_FILENO) < 0) {
        return 2;
    }
    if (!opts.job) {
        std::fprintf(report, "worker %d\n", static_cast<int>(getpid()));
        std::fflush(report);
        converse_on_terminal(opts, tty);
        return 0;
    }
    pid_t worker = fork();
    if (worker < 0) {
        return 2;
    }
    if (worker == 0) {
        _exit(run_worker(opts, tty));
    }
    setpgid(worker, worker);
    std::fprintf(report, "worker %d\n", static_cast<int>(worker));
    std::fflush(report);
    for (;;) {
        int status = 0;
        if (waitpid(worker, &status, WUNTRACED) < 0) {
            return 2;
        }
        if (WIFSTOPPED(status)) {
            std::fprintf(report, "stopped\n");
            std::fflush(report);
            continue;
        }
        if (WIFEXITED(status)) {
            std::fprintf(report, "exit %d\n", WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            std::fprintf(report, "signal %d\n", WTERMSIG(status));
        }
        return 0;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Every signal at its default action and none blocked, whatever the
    // test program left (it ignores SIGPIPE; under valgrind its children
    // inherit the signals valgrind keeps blocked for itself).
    sigset_t no_signal;
    sigemptyset(&no_signal);
    sigprocmask(SIG_SETMASK, &no_signal, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    report = fdopen(3, "w");
    options opts;
    if (report == nullptr || !parse(argc, argv, opts)) {
        std::fprintf(stderr, "usage: conv_driver [--tty PATH] [--watch MARKER] STYLE:TEXT...\n");
        return 2;
    }
    if (opts.own_handler > 0) {
        struct sigaction handler {};
        handler.sa_handler = own_handler;
        handler.sa_flags = SA_RESTART;
        sigaction(opts.own_handler, &handler, nullptr);
    }
    if (opts.ignored > 0) {
        std::signal(opts.ignored, SIG_IGN);
    }
    if (opts.nonblocking) {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    }
    if (opts.tty != nullptr) {
        return run_leader(opts);
    }
    setsid();  // no controlling terminal: the conversation falls back to standard input
    converse(opts, -1);
    return 0;
}
