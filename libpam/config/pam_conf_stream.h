// Configuration files opened for reading. Opening never waits (a FIFO or a
// device named as a file would hold the caller forever) and yields regular
// files only. The stream reads straight from the descriptor into a buffer
// the library owns, so that the text it held (module arguments among it)
// is wiped when it closes, and opening costs no stream object of the C
// library (no allocation, no mode query).
#ifndef LIBPAM_PAM_CONF_STREAM_H
#define LIBPAM_PAM_CONF_STREAM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdlib>

struct conf_stream {
    char *buffer;        // null when nothing is open; owned here and wiped on close
    size_t capacity;     // bytes of the buffer
    int fd;
    int error;           // errno of a failed read; 0 while reading works
    size_t next;         // first unread byte of the buffer
    size_t filled;       // bytes of the buffer the last read filled
    size_t used;         // most bytes of the buffer ever filled: what close wipes
    dev_t device;        // which file it reads, from the check made when opening,
    ino_t inode;         // so that include loops are recognised without asking again
};

// Opens `path` as a configuration stream. Returns 0, or -1 with errno set:
// the open's own errno, EISDIR for a directory, EINVAL for anything else
// that is not a regular file, ENOMEM when the buffer cannot be had.
// Nothing stays open or allocated on failure.
int _pam_conf_stream_open(const char *path, conf_stream *stream);

// Reads like fgets: up to size - 1 bytes, through the first newline,
// terminated. Null at the end of the file with nothing read, and after a
// failed read (then `error` holds its errno and so does errno). `taken`,
// when given, receives how many bytes the read took: the text may hold
// zero bytes of its own, so its length need not be that.
char *_pam_conf_stream_gets(conf_stream *stream, char *line, int size,
                            size_t *taken = nullptr);

// Closes the stream, then wipes and frees its buffer; harmless when
// nothing is open. Keeps errno.
void _pam_conf_stream_close(conf_stream *stream);

// Owns a configuration stream and the path it was found at (malloc'd, may
// stay null): both released, the stream's buffer wiped, on every path out.
struct opened_config {
    char *path = nullptr;
    conf_stream stream{};

    opened_config() = default;
    opened_config(const opened_config &) = delete;
    opened_config &operator=(const opened_config &) = delete;
    ~opened_config()
    {
        std::free(path);
        _pam_conf_stream_close(&stream);
    }
};

#endif
