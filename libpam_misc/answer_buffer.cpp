#include "answer_buffer.h"

#include <cstdlib>
#include <cstring>

#include "util/pam_wipe.h"

namespace {
constexpr size_t first_capacity = 128;
}  // namespace

answer_buffer::~answer_buffer()
{
    clear();
}

void answer_buffer::clear()
{
    _pam_wipe(data_, capacity_);
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

bool answer_buffer::grow()
{
    // Capacity runs 128, 256, 512 and so on; nine doublings give 65536, exactly max_length, so
    // append never asks for more.
    size_t capacity = capacity_ == 0 ? first_capacity : capacity_ * 2;
    // Never realloc: it may move the answer and free the old copy unwiped.
    char *bigger = static_cast<char *>(std::malloc(capacity));
    if (bigger == nullptr) {
        return false;
    }
    if (length_ > 0) {
        std::memcpy(bigger, data_, length_);
    }
    _pam_wipe(data_, capacity_);
    std::free(data_);
    data_ = bigger;
    capacity_ = capacity;
    return true;
}

bool answer_buffer::append(char c)
{
    // Still true here, because false means only that memory ran out; the caller learns of the
    // dropped byte from too_long().
    if (length_ >= max_length) {
        too_long_ = true;
        return true;
    }
    if (length_ == capacity_ && !grow()) {
        return false;
    }
    data_[length_++] = c;
    return true;
}

char *answer_buffer::copy() const
{
    char *text = static_cast<char *>(std::malloc(length_ + 1));
    if (text == nullptr) {
        return nullptr;
    }
    if (length_ > 0) {
        std::memcpy(text, data_, length_);
    }
    text[length_] = '\0';
    return text;
}
