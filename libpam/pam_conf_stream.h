// Configuration files opened for reading. Opening never waits (a FIFO or a
// device named as a file would hold the caller forever) and yields regular
// files only. The stream reads through a buffer the library owns, so that
// the text it held (module arguments among it) is wiped when it closes.
#ifndef LIBPAM_PAM_CONF_STREAM_H
#define LIBPAM_PAM_CONF_STREAM_H

#include <cstdio>

struct conf_stream {
    FILE *file;    // null when nothing is open
    char *buffer;  // the stream's buffer, owned here and wiped on close
};

// Opens `path` as a configuration stream. Returns 0, or -1 with errno set:
// the open's own errno, EISDIR for a directory, EINVAL for anything else
// that is not a regular file, ENOMEM when the buffer or stream cannot be
// had. Nothing stays open or allocated on failure.
int _pam_conf_stream_open(const char *path, conf_stream *stream);

// Closes the stream, then wipes and frees its buffer; harmless when
// nothing is open. Keeps errno.
void _pam_conf_stream_close(conf_stream *stream);

#endif
