#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzsup {

namespace {

volatile uint64_t g_sink = 0;

// The scratch file lives in memory: rewriting a file on disk thousands of
// times a second makes the file system flush it on every close.
struct Scratch {
    int fd;
    std::string path;
};

const Scratch &scratch()
{
    static const Scratch s = [] {
        // Through the system call: Android's C library wraps it only from
        // level 30 on.
        int fd = static_cast<int>(syscall(SYS_memfd_create, "pam-fuzz-scratch", 0));
        check(fd >= 0, "cannot create the scratch file");
        return Scratch{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return s;
}

}  // namespace

void consume(uint64_t value) { g_sink = g_sink * 31 + value; }

void consume_string(const char *s)
{
    for (; s != nullptr && *s != '\0'; ++s) {
        consume(static_cast<unsigned char>(*s));
    }
}

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

const char *conf_dir() { return PAM_FUZZ_CONF_DIR; }

const std::string &scratch_file() { return scratch().path; }

void write_scratch(const uint8_t *data, size_t size)
{
    const int fd = scratch().fd;
    check(ftruncate(fd, 0) == 0, "cannot empty the scratch file");
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(n > 0, "cannot write the scratch file");
        done += static_cast<size_t>(n);
    }
}

}  // namespace fuzzsup
