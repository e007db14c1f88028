// What the conversation writes: prompts, error and information lines.
#ifndef LIBPAM_MISC_CONV_OUTPUT_H
#define LIBPAM_MISC_CONV_OUTPUT_H

#include <cstddef>
#include <cstdio>

// Writes all `length` bytes to `fd`, going on after interruptions.
bool write_all(int fd, const char *text, size_t length);
// Writes `text` (null counts as empty) to `fd` after flushing the standard
// streams, so that lines the program printed before come first.
bool write_prompt(int fd, const char *text);
// Writes `text` (null counts as empty) and a newline to `stream` and flushes it.
bool write_line(std::FILE *stream, const char *text);

#endif
