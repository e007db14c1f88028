// A text of known length built without an allocation when it is short: in
// `N` bytes inside the object (on the caller's stack), else in one
// allocation of exactly the text's length plus its terminating zero, freed
// with the object. Header-only and inline, so that the short case costs
// what a local buffer costs; it allocates through malloc, as the fault
// tests that fail allocations one by one expect, and nothing else. Not for
// secrets: the text is freed without wiping.
#ifndef LIBPAM_PAM_STACK_TEXT_H
#define LIBPAM_PAM_STACK_TEXT_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

template <size_t N> class stack_text {
    static_assert(N > 0, "room for the terminating zero at least");

public:
    stack_text() = default;
    stack_text(const stack_text &) = delete;
    stack_text &operator=(const stack_text &) = delete;
    ~stack_text() { std::free(allocated_); }

    // Room for `length` bytes and a terminating zero (not written): the
    // fixed room when they fit, else the exact allocation. Null when that
    // allocation failed (errno says why). Asked once per object.
    char *room_for(size_t length)
    {
        if (length < N) {
            return fixed_;
        }
        allocated_ = static_cast<char *>(std::malloc(length + 1));
        return allocated_;
    }

    // `first` (`first_length` bytes) followed by the zero-terminated
    // `second` (`second_length` bytes before its zero), as one text; null
    // when out of memory. Asked once per object, instead of room_for.
    const char *join(const char *first, size_t first_length, const char *second,
                     size_t second_length)
    {
        char *text = room_for(first_length + second_length);
        if (text != nullptr) {
            std::memcpy(text, first, first_length);
            std::memcpy(text + first_length, second, second_length + 1);
        }
        return text;
    }

private:
    char fixed_[N];
    char *allocated_ = nullptr;
};

#endif
