#include "pam_conf_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pam_wipe.h"

namespace {

constexpr size_t kStreamBufferSize = 4096;

// Closes `fd` and fails with `error`, whatever close did to errno.
int fail_with(int fd, int error)
{
    close(fd);
    errno = error;
    return -1;
}

int refusal_for(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

}  // namespace

int _pam_conf_stream_open(const char *path, conf_stream *stream)
{
    stream->file = nullptr;
    stream->buffer = nullptr;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer that may never come. A regular file ignores the flag.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Checked on the opened descriptor, so the file cannot be swapped
    // between the check and the read.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return fail_with(fd, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail_with(fd, refusal_for(info.st_mode));
    }
    auto *buffer = static_cast<char *>(std::malloc(kStreamBufferSize));
    if (buffer == nullptr) {
        return fail_with(fd, ENOMEM);
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        std::free(buffer);
        return fail_with(fd, ENOMEM);
    }
    // Before any read, so the stream never allocates a buffer of its own
    // that fclose would free unwiped.
    setvbuf(file, buffer, _IOFBF, kStreamBufferSize);
    stream->file = file;
    stream->buffer = buffer;
    return 0;
}

void _pam_conf_stream_close(conf_stream *stream)
{
    int saved = errno;
    if (stream->file != nullptr) {
        std::fclose(stream->file);
        stream->file = nullptr;
    }
    if (stream->buffer != nullptr) {
        _pam_wipe(stream->buffer, kStreamBufferSize);
        std::free(stream->buffer);
        stream->buffer = nullptr;
    }
    errno = saved;
}
