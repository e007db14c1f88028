/*
 * Writes prompts directly to a descriptor and message lines through stdio, returning false on
 * failure.
 */
#include "conv_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool write_all(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may be partial: if 4 of 10 bytes go out, the next round sends the other 6.
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool write_prompt(int fd, const char *text)
{
    std::fflush(stdout);
    std::fflush(stderr);
    return text == nullptr || write_all(fd, text, std::strlen(text));
}

bool write_line(std::FILE *stream, const char *text)
{
    if (text != nullptr && std::fputs(text, stream) == EOF) {
        return false;
    }
    // The flush exposes write errors that buffering would hide.
    return std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
}
