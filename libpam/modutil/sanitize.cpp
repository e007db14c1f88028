// Prepares the standard descriptors of a helper's process and closes every
// other descriptor, so the helper inherits nothing it was not meant to.
#include <fcntl.h>
#include <security/pam_ext.h>
#include <security/pam_modutil.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Bounds of the descriptor range closed when the hard limit is unknown,
// huge or tiny.
constexpr int kHighestFdToClose = 65535;
constexpr int kLowestLimitConsidered = 20;

// Puts the read end of a fresh pipe, whose write end is closed, on `target`:
// reads from it give end of file. Returns `target` or -1.
int redirect_in_pipe(pam_handle_t *pamh, int target, const char *name)
{
    int ends[2];
    if (pipe(ends) < 0) {
        pam_syslog(pamh, LOG_ERR, "Could not create pipe: %m");
        return -1;
    }
    close(ends[1]);
    if (ends[0] == target) {
        return target;
    }
    int result = target;
    if (dup2(ends[0], target) != target) {
        pam_syslog(pamh, LOG_ERR, "dup2 of %s failed: %m", name);
        result = -1;
    }
    close(ends[0]);
    return result;
}

int redirect_to_null(pam_handle_t *pamh, int target, const char *name)
{
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        pam_syslog(pamh, LOG_ERR, "open of %s failed: %m", "/dev/null");
        return -1;
    }
    if (fd == target) {
        return target;
    }
    int result = target;
    if (dup2(fd, target) != target) {
        pam_syslog(pamh, LOG_ERR, "dup2 of %s failed: %m", name);
        result = -1;
    }
    close(fd);
    return result;
}

// Applies one mode to an output descriptor. Returns `target` or -1.
int redirect_out(pam_handle_t *pamh, int mode, int target, const char *name)
{
    switch (mode) {
    case PAM_MODUTIL_NULL_FD:
        return redirect_to_null(pamh, target, name);
    case PAM_MODUTIL_PIPE_FD:
        return redirect_in_pipe(pamh, target, name);
    default:
        return target;
    }
}

// Highest descriptor to close, from the hard limit on open descriptors.
// Only the last resort: descriptors opened before the limit was lowered
// can lie above it.
int highest_fd_to_close()
{
    struct rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_max >= kHighestFdToClose + 1) {
        return kHighestFdToClose;
    }
    if (limit.rlim_max < kLowestLimitConsidered) {
        return kLowestLimitConsidered;
    }
    return static_cast<int>(limit.rlim_max) - 1;
}

// One call closes every descriptor from 3 up, where the kernel has it
// (Linux 5.9). Not on Android: there an application's process runs under a
// system-call filter that kills it for a call the platform release does
// not list, and releases before Android 12 do not list close_range; the
// listing below is allowed everywhere.
bool close_by_range()
{
#if defined(SYS_close_range) && !defined(__ANDROID__)
    return syscall(SYS_close_range, 3U, ~0U, 0U) == 0;
#else
    return false;
#endif
}

// Closes what /proc/self/fd lists. Runs between fork and exec, so it
// allocates nothing: the entries are read with getdents64 into the stack.
bool close_listed()
{
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    alignas(8) char entries[4096];
    for (;;) {
        long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) {
            close(dir);
            return got == 0;
        }
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += entry->d_reclen;
            int fd = 0;
            for (const char *c = entry->d_name; *c >= '0' && *c <= '9'; ++c) {
                fd = fd * 10 + (*c - '0');
            }
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd > 2 && fd != dir) {
                close(fd);
            }
        }
    }
}

void close_all_but_standard()
{
    if (close_by_range() || close_listed()) {
        return;
    }
    for (int fd = highest_fd_to_close(); fd >= 3; --fd) {
        close(fd);
    }
}

}  // namespace

int pam_modutil_sanitize_helper_fds(pam_handle_t *pamh, enum pam_modutil_redirect_fd redirect_stdin,
                                    enum pam_modutil_redirect_fd redirect_stdout,
                                    enum pam_modutil_redirect_fd redirect_stderr)
{
    // Standard input is never the null device: any mode but "keep" gives an
    // empty pipe.
    if (redirect_stdin != PAM_MODUTIL_IGNORE_FD &&
        redirect_in_pipe(pamh, STDIN_FILENO, "stdin") < 0) {
        return -1;
    }
    if (redirect_out(pamh, redirect_stdout, STDOUT_FILENO, "stdout") < 0) {
        return -1;
    }
    if (redirect_stderr != PAM_MODUTIL_IGNORE_FD && redirect_stderr == redirect_stdout) {
        // Share standard output's new pipe or null device.
        if (dup2(STDOUT_FILENO, STDERR_FILENO) != STDERR_FILENO) {
            pam_syslog(pamh, LOG_ERR, "dup2 of %s failed: %m", "stderr");
            return -1;
        }
    } else if (redirect_out(pamh, redirect_stderr, STDERR_FILENO, "stderr") < 0) {
        return -1;
    }
    close_all_but_standard();
    return 0;
}
