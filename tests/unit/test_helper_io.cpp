// Helper input/output: whole-buffer reads and writes across interrupted and
// short transfers, and the descriptor sanitiser run in child processes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "run_process.h"
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <security/pam_modutil.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

// ---- reads and writes ---------------------------------------------------------

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    void close_read()
    {
        if (read_end >= 0) {
            close(read_end);
        }
        read_end = -1;
    }
    void close_write()
    {
        if (write_end >= 0) {
            close(write_end);
        }
        write_end = -1;
    }
};

void make_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Under qemu-user a blocking pipe read that waits for another thread or a
// signal does not complete here, so this suite only runs natively.
class NativeOnly : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (proc::emulated()) {
            GTEST_SKIP() << "blocking reads woken by threads or signals hang under qemu-user";
        }
    }
};
const auto *const kNativeOnly = ::testing::AddGlobalTestEnvironment(new NativeOnly);

TEST(HelperRead, StopsShortOnlyAtEndOfFile)
{
    Pipe p;
    std::string sent(40, 'a');
    ASSERT_EQ(write(p.write_end, sent.data(), sent.size()), 40);
    p.close_write();
    char buffer[100];
    EXPECT_EQ(pam_modutil_read(p.read_end, buffer, sizeof buffer), 40);
    EXPECT_EQ(std::string(buffer, 40), sent);
    EXPECT_EQ(pam_modutil_read(p.read_end, buffer, sizeof buffer), 0);
}

TEST(HelperRead, GathersAWholeBufferFromManySmallWrites)
{
    Pipe p;
    std::thread writer([&p] {
        for (int i = 0; i < 100; ++i) {
            char c = static_cast<char>('0' + i % 10);
            (void)!write(p.write_end, &c, 1);
        }
    });
    char buffer[100];
    EXPECT_EQ(pam_modutil_read(p.read_end, buffer, sizeof buffer), 100);
    writer.join();
    EXPECT_EQ(buffer[99], '9');
}

TEST(HelperRead, FailureAfterPartialDataLosesTheCount)
{
    Pipe p;
    ASSERT_EQ(write(p.write_end, std::string(30, 'b').data(), 30), 30);
    make_nonblocking(p.read_end);  // the read after the 30 bytes fails
    char buffer[100];
    EXPECT_EQ(pam_modutil_read(p.read_end, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(HelperIo, NothingToTransferTouchesNoDescriptor)
{
    char buffer[4] = {};
    for (int count : {0, -1, -100}) {
        EXPECT_EQ(pam_modutil_read(-1, buffer, count), 0);
        EXPECT_EQ(pam_modutil_write(-1, buffer, count), 0);
    }
    EXPECT_EQ(pam_modutil_read(-1, buffer, 4), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(pam_modutil_write(-1, buffer, 4), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(HelperWrite, WritesMoreThanAPipeHoldsWhileTheReaderDrains)
{
    Pipe p;
    std::string sent(1 << 20, 'w');
    std::string got;
    std::thread reader([&p, &got] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(p.read_end, chunk, sizeof chunk)) > 0) {
            got.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(pam_modutil_write(p.write_end, sent.data(), static_cast<int>(sent.size())),
              static_cast<int>(sent.size()));
    p.close_write();
    reader.join();
    EXPECT_EQ(got, sent);
}

TEST(HelperWrite, ReaderClosingPartWayFailsTheWrite)
{
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    Pipe p;
    std::thread reader([&p] {
        char chunk[1000];
        (void)!read(p.read_end, chunk, sizeof chunk);
        p.close_read();
    });
    std::string sent(1 << 20, 'w');
    EXPECT_EQ(pam_modutil_write(p.write_end, sent.data(), static_cast<int>(sent.size())), -1);
    EXPECT_EQ(errno, EPIPE);
    reader.join();
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(HelperWrite, FailureAfterPartialWriteLosesTheCount)
{
    Pipe p;
    make_nonblocking(p.write_end);
    std::string sent(1 << 20, 'w');  // more than the pipe holds
    EXPECT_EQ(pam_modutil_write(p.write_end, sent.data(), static_cast<int>(sent.size())), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// ---- a signal arriving while a read blocks ---------------------------------

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

// True once thread `tid` sits in the system call `number`.
bool thread_is_in_syscall(pid_t tid, long number, bool *readable)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    *readable = static_cast<bool>(in >> current);
    return *readable && current == number;
}

TEST(HelperRead, SignalDuringABlockingReadIsNotAnError)
{
    struct sigaction interrupt{}, old{};
    interrupt.sa_handler = count_signal;
    interrupt.sa_flags = 0;  // no SA_RESTART: the blocked read fails with EINTR
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, &old);
    g_signals = 0;

    Pipe p;
    std::atomic<pid_t> reader_tid{0};
    char buffer[100];
    int result = -2;
    std::thread reader([&] {
        reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = pam_modutil_read(p.read_end, buffer, sizeof buffer);
    });
    bool readable = true;
    while (reader_tid == 0 || !thread_is_in_syscall(reader_tid, SYS_read, &readable)) {
        if (!readable) {
            break;
        }
        std::this_thread::yield();
    }
    if (readable) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        while (g_signals == 0) {
            std::this_thread::yield();
        }
    }
    ASSERT_EQ(write(p.write_end, std::string(100, 'r').data(), 100), 100);
    reader.join();
    sigaction(SIGUSR1, &old, nullptr);
    if (!readable) {
        GTEST_SKIP() << "cannot see the reader's system call in /proc";
    }
    EXPECT_EQ(g_signals, 1);
    EXPECT_EQ(result, 100);
}

// ---- the sanitiser, run in child processes ---------------------------------

// The sanitiser's cases run in child processes; their report travels
// through shared memory, since the sanitiser closes every descriptor a pipe
// could use.
std::string in_child(const std::function<std::string()> &body)
{
    return proc::report_from_child(body);
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// What descriptor `fd` is: "closed", "file" (a regular file), "null" (the
// null device, write-only), "empty-pipe" (a pipe's read end whose write
// end is closed), or "other".
std::string describe(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) < 0) {
        return "closed";
    }
    int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (S_ISREG(st.st_mode)) {
        return "file";
    }
    struct stat null_device{};
    if (S_ISCHR(st.st_mode) && stat("/dev/null", &null_device) == 0 &&
        st.st_rdev == null_device.st_rdev) {
        return access == O_WRONLY ? "null" : "null-readable";
    }
    if (S_ISFIFO(st.st_mode) && access == O_RDONLY) {
        struct pollfd probe{fd, POLLIN, 0};
        bool writer_gone = poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) != 0;
        return writer_gone ? "empty-pipe" : "pipe-with-writer";
    }
    return "other";
}

// True when descriptors a and b share one open file description.
bool shared_description(int a, int b)
{
    int flags = fcntl(a, F_GETFL);
    fcntl(a, F_SETFL, flags ^ O_NONBLOCK);
    bool shared = ((fcntl(b, F_GETFL) ^ flags) & O_NONBLOCK) != 0;
    fcntl(a, F_SETFL, flags);
    return shared;
}

class Sanitizer : public ::testing::Test {
protected:
    // Standard descriptors each on their own regular file, so "left as it
    // was" is visible.
    void give_standard_descriptors_files() const
    {
        std::string path = dir.write("std", "");
        for (int fd = 0; fd <= 2; ++fd) {
            int opened = open(path.c_str(), O_RDWR);
            dup2(opened, fd);
            close(opened);
        }
    }

    static std::string standard_descriptors()
    {
        // A plain string, not a stream: see FailuresAreLogged... below.
        return describe(0) + ' ' + describe(1) + ' ' + describe(2) +
               (shared_description(1, 2) ? " shared" : "");
    }

    TestHandle handle{{.caller = CALLER_MODULE}};
    sysroot::TempDir dir;
};

TEST_F(Sanitizer, ModesSetTheStandardDescriptorsAndCloseTheRest)
{
    struct Case {
        int in, out, err;
        const char *expected;
    };
    const Case cases[] = {
        {2, 2, 2, "empty-pipe null null shared"},
        {0, 1, 0, "file empty-pipe file"},
        {0, 2, 1, "file null empty-pipe"},
        {1, 1, 1, "empty-pipe empty-pipe empty-pipe shared"},
        {0, 0, 0, "file file file"},
        {2, 0, 2, "empty-pipe file null"},
        {1, 2, 0, "empty-pipe null file"},
        {0, 0, 2, "file file null"},
        // Unknown modes: a pipe for input, nothing for output; equal
        // non-zero modes still make standard error share standard output.
        {7, 7, 7, "empty-pipe file file shared"},
        {7, 7, 0, "empty-pipe file file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << ',' << c.out << ',' << c.err);
        std::string report = in_child([&]() -> std::string {
            give_standard_descriptors_files();
            int extra = open("/dev/null", O_RDONLY);
            dup2(extra, 40);
            int result = pam_modutil_sanitize_helper_fds(
                handle, static_cast<pam_modutil_redirect_fd>(c.in),
                static_cast<pam_modutil_redirect_fd>(c.out),
                static_cast<pam_modutil_redirect_fd>(c.err));
            std::ostringstream out;
            out << result << ' ' << standard_descriptors() << " | " << is_open(extra)
                << is_open(40) << " | " << logcap::count();
            return out.str();
        });
        EXPECT_EQ(report, "0 " + std::string(c.expected) + " | 00 | 0");
    }
}

TEST_F(Sanitizer, ClosedStandardDescriptorsAreFilledIn)
{
    // The new pipe or null device may land on the very descriptor wanted.
    std::string report = in_child([&]() -> std::string {
        close(0);
        close(1);
        close(2);
        int result = pam_modutil_sanitize_helper_fds(handle, PAM_MODUTIL_PIPE_FD,
                                                     PAM_MODUTIL_PIPE_FD, PAM_MODUTIL_NULL_FD);
        return std::to_string(result) + ' ' + standard_descriptors() + ' ' +
               std::to_string(is_open(3));
    });
    EXPECT_EQ(report, "0 empty-pipe empty-pipe null 0");
}

// The helper must inherit nothing but its standard descriptors, yet the
// close loop stopped at the hard limit (or at 65535): a descriptor opened
// before the limit was lowered, or one above 65535, stayed open.
TEST_F(Sanitizer, DescriptorsAboveTheHardLimitWereLeftOpenNowClosed)
{
    struct Case {
        const char *story;
        rlim_t limit;
        std::vector<int> placed;  // all must be closed afterwards
    };
    const Case cases[] = {
        {"limit 1024", 1024, {3, 500, 1023, 1024, 1030}},
        {"limit 20", 20, {3, 19, 20, 25}},
        {"limit 10", 10, {3, 15, 20, 21, 30}},
        {"limit 65536", 65536, {3, 65535, 65536}},
        {"limit above 65536", 70000, {3, 65535, 65536, 69999}},
    };
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        int highest = *std::max_element(c.placed.begin(), c.placed.end());
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= static_cast<rlim_t>(highest)) {
            std::cout << "skipped (hard limit " << own.rlim_max << "): " << c.story << '\n';
            continue;  // descriptors that high cannot be placed in this process
        }
        std::string report = in_child([&]() -> std::string {
            rlimit wide{own.rlim_max, own.rlim_max};
            setrlimit(RLIMIT_NOFILE, &wide);
            for (int fd : c.placed) {
                if (dup2(0, fd) != fd) {
                    return "cannot place descriptor " + std::to_string(fd);
                }
            }
            rlimit narrow{c.limit, c.limit};
            if (setrlimit(RLIMIT_NOFILE, &narrow) != 0) {
                return "cannot set the limit";
            }
            int result = pam_modutil_sanitize_helper_fds(handle, PAM_MODUTIL_IGNORE_FD,
                                                         PAM_MODUTIL_IGNORE_FD,
                                                         PAM_MODUTIL_IGNORE_FD);
            std::ostringstream out;
            out << result << " still open:";
            for (int fd : c.placed) {
                out << (is_open(fd) ? " " + std::to_string(fd) : "");
            }
            return out.str();
        });
        EXPECT_EQ(report, "0 still open:");
    }
}

// Makes the listed system calls fail with ENOSYS in this process, as on a
// kernel without them. False when the filter cannot be installed.
bool refuse_system_calls(std::initializer_list<long> numbers)
{
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long number : numbers) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Kernels before 5.9 (many Android ones) lack close_range: the listing of
// /proc/self/fd must then close the same descriptors; only where that
// cannot be read either does the walk from the limit remain.
TEST_F(Sanitizer, EveryWayOfClosingClosesDescriptorsUpToTheLimit)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "a filter of the host's system calls cannot stand for the target's";
    }
    struct Case {
        const char *story;
        std::initializer_list<long> refused;
        const char *expected;
    };
    const Case cases[] = {
        {"close_range", {}, "0 still open:"},
        {"listing of /proc/self/fd", {SYS_close_range}, "0 still open:"},
        // The last resort cannot see past the limit it walks from.
        {"walk from the limit", {SYS_close_range, SYS_getdents64}, "0 still open: 1030"},
    };
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1030) {
        GTEST_SKIP() << "hard limit " << own.rlim_max;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        std::string report = in_child([&]() -> std::string {
            for (int fd : {3, 40, 1023, 1030}) {
                if (dup2(0, fd) != fd) {
                    return "cannot place descriptor " + std::to_string(fd);
                }
            }
            rlimit narrow{1024, 1024};
            if (setrlimit(RLIMIT_NOFILE, &narrow) != 0) {
                return "cannot set the limit";
            }
            if (!refuse_system_calls(c.refused)) {
                return "no system call filter";
            }
            int result = pam_modutil_sanitize_helper_fds(handle, PAM_MODUTIL_IGNORE_FD,
                                                         PAM_MODUTIL_IGNORE_FD,
                                                         PAM_MODUTIL_IGNORE_FD);
            std::string out = std::to_string(result) + " still open:";
            for (int fd : {3, 40, 1023, 1030}) {
                out += is_open(fd) ? " " + std::to_string(fd) : "";
            }
            return out;
        });
        EXPECT_EQ(report, c.expected);
    }
}

TEST_F(Sanitizer, FailuresAreLoggedAndLeaveTheOtherDescriptorsOpen)
{
    struct Case {
        int in, out, err;
        const char *message;
        const char *descriptors;
    };
    const Case cases[] = {
        {1, 0, 0, "Could not create pipe: Too many open files", "file file file"},
        {0, 2, 0, "open of /dev/null failed: Too many open files", "file file file"},
        {0, 1, 0, "Could not create pipe: Too many open files", "file file file"},
        {0, 0, 2, "open of /dev/null failed: Too many open files", "file file file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string report = in_child([&]() -> std::string {
            give_standard_descriptors_files();
            logcap::clear();
            dup2(0, 40);
            // With only the standard descriptors allowed, no new one opens.
            rlimit tight{3, 3};
            getrlimit(RLIMIT_NOFILE, &tight);
            tight.rlim_cur = 3;
            setrlimit(RLIMIT_NOFILE, &tight);
            int result = pam_modutil_sanitize_helper_fds(
                handle, static_cast<pam_modutil_redirect_fd>(c.in),
                static_cast<pam_modutil_redirect_fd>(c.out),
                static_cast<pam_modutil_redirect_fd>(c.err));
            // No stream here: with no descriptor to spare, the sanitizer
            // build's check of a stream's dynamic type (it probes memory
            // through a pipe) fails and reports a false error.
            std::string out = std::to_string(result) + ' ' + standard_descriptors() + " | " +
                              (is_open(40) ? "1" : "0") + " | ";
            for (const logcap::Line &line : logcap::lines()) {
                out += line.priority == (LOG_ERR | LOG_AUTHPRIV) ? "err " : "other ";
                out += line.text.substr(line.text.find(' ') + 1);
            }
            return out;
        });
        EXPECT_EQ(report, std::string("-1 ") + c.descriptors + " | 1 | err " + c.message);
    }
}

}  // namespace
