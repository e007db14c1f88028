// The growing buffer one typed answer is collected in. Every byte it ever
// held is wiped before its memory is freed or reused, so a password never
// lingers in a released block.
#ifndef LIBPAM_MISC_ANSWER_BUFFER_H
#define LIBPAM_MISC_ANSWER_BUFFER_H

#include <cstddef>

class answer_buffer {
public:
    // Longest answer kept; a longer line is refused, never cut.
    static constexpr size_t max_length = 64 * 1024;

    answer_buffer() = default;
    answer_buffer(const answer_buffer &) = delete;
    answer_buffer &operator=(const answer_buffer &) = delete;
    ~answer_buffer();

    // Adds one byte; false when memory ran out (the buffer is unchanged).
    // Past max_length the byte is dropped and the answer marked too long.
    bool append(char c);

    size_t length() const { return length_; }
    bool too_long() const { return too_long_; }
    // A malloc-ed, zero-terminated copy for the caller; null when memory ran out.
    char *copy() const;
    // Wipes and frees what was collected, leaving the buffer empty.
    void clear();

private:
    bool grow();

    char *data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool too_long_ = false;
};

#endif
