/*
 * The out-of-line half of Text, plus copy_text; a failed allocation aborts, so callers have no
 * error to check.
 */
#include "support/growable.h"

#include <cstdio>

Text &Text::add(const char *s, size_t n)
{
    // The extra byte is for the closing zero: 60 characters plus 10 need 71 bytes, so a capacity
    // of 64 doubles to 128.
    if (size_ + n + 1 > capacity_) {
        size_t capacity = capacity_ == 0 ? 64 : capacity_;
        while (capacity < size_ + n + 1) {
            capacity *= 2;
        }
        void *grown = std::realloc(text_, capacity);
        if (grown == nullptr) {
            std::abort();
        }
        text_ = static_cast<char *>(grown);
        capacity_ = capacity;
    }
    std::memcpy(text_ + size_, s, n);
    size_ += n;
    text_[size_] = '\0';
    return *this;
}

Text &Text::addf(const char *fmt, ...)
{
    char *formatted = nullptr;
    va_list args;
    va_start(args, fmt);
    int length = vasprintf(&formatted, fmt, args);
    va_end(args);
    if (length < 0) {
        std::abort();
    }
    add(formatted, static_cast<size_t>(length));
    std::free(formatted);
    return *this;
}

char *Text::release()
{
    // An empty text still yields a malloc'ed "", so the caller can free the result in either case.
    char *text = text_ != nullptr ? text_ : copy_text("");
    text_ = nullptr;
    size_ = capacity_ = 0;
    return text;
}

char *copy_text(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    char *copy = strdup(s);
    if (copy == nullptr) {
        std::abort();
    }
    return copy;
}
