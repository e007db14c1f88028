// Whole-buffer reads and writes for talking to helper programs: interrupted
// calls are repeated, short transfers continued.
#include <cerrno>
#include <security/pam_modutil.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Calls `transfer(offset, remaining)` until `count` bytes went through, the
// platform transferred nothing (end of file), or it failed with anything but
// EINTR; a failure loses the partial count, since the stream is then broken.
template <typename Transfer>
int transfer_all(int count, Transfer transfer)
{
    int total = 0;
    while (count > 0) {
        ssize_t done = transfer(total, count);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (done == 0) {
            break;
        }
        total += static_cast<int>(done);
        count -= static_cast<int>(done);
    }
    return total;
}

}  // namespace

int pam_modutil_read(int fd, char *buffer, int count)
{
    return transfer_all(count, [fd, buffer](int offset, int remaining) {
        return read(fd, buffer + offset, static_cast<size_t>(remaining));
    });
}

int pam_modutil_write(int fd, const char *buffer, int count)
{
    return transfer_all(count, [fd, buffer](int offset, int remaining) {
        return write(fd, buffer + offset, static_cast<size_t>(remaining));
    });
}
