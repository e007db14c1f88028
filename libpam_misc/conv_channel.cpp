#include "conv_channel.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

conv_channel::~conv_channel()
{
    if (owns_input_) {
        close(input_);
    }
}

void conv_channel::open()
{
    if (opened_) {
        return;
    }
    int tty = -1;
    do {
        tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (tty < 0 && errno == EINTR);
    if (tty >= 0) {
        input_ = tty;
        output_ = tty;
        owns_input_ = true;
        terminal_ = true;
    } else {
        // No controlling terminal (a service, a pipe): standard input, which
        // may still be a terminal of its own.
        input_ = STDIN_FILENO;
        output_ = STDOUT_FILENO;
        terminal_ = isatty(STDIN_FILENO) == 1;
        if (terminal_) {
            output_ = STDIN_FILENO;
        }
    }
    opened_ = true;
}
