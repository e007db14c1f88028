#include "conv_channel.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool open_for_writing(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

void conv_channel::open()
{
    if (opened_) {
        return;
    }
    input_ = STDIN_FILENO;
    output_ = STDOUT_FILENO;
    terminal_ = isatty(STDIN_FILENO) == 1;
    // A terminal on standard input is usually open for reading and writing
    // (login, a shell, a terminal emulator): the prompt then shows where
    // the answer is typed, even with standard output redirected.
    if (terminal_ && open_for_writing(STDIN_FILENO)) {
        output_ = STDIN_FILENO;
    }
    opened_ = true;
}
