// Small owners for pamcheck's own data: a growable array of plain records
// and a growable text, both on malloc, so that the program needs no C++
// run-time library (the Android build has none).
#ifndef PAMCHECK_GROWABLE_H
#define PAMCHECK_GROWABLE_H

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// A growable array of trivially copyable records. Running out of memory
// ends the program: a checker that silently drops findings is worse.
template <typename T>
class List {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { std::free(items_); }

    T &add(const T &item)
    {
        if (size_ == capacity_) {
            size_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
            void *grown = std::realloc(items_, capacity * sizeof(T));
            if (grown == nullptr) {
                std::abort();
            }
            items_ = static_cast<T *>(grown);
            capacity_ = capacity;
        }
        items_[size_] = item;
        return items_[size_++];
    }
    void clear() { size_ = 0; }
    void truncate(size_t size) { size_ = size < size_ ? size : size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return items_[i]; }
    const T &operator[](size_t i) const { return items_[i]; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }

private:
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A growable zero-terminated text.
class Text {
public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { std::free(text_); }

    const char *c_str() const { return text_ != nullptr ? text_ : ""; }
    size_t size() const { return size_; }
    void clear()
    {
        size_ = 0;
        if (text_ != nullptr) {
            text_[0] = '\0';
        }
    }
    Text &add(const char *s) { return add(s, std::strlen(s)); }
    Text &add(const char *s, size_t n);
    Text &add(char c) { return add(&c, 1); }
    __attribute__((format(printf, 2, 3))) Text &addf(const char *fmt, ...);
    // Hands the text over (malloc'ed; the caller frees it).
    char *release();

private:
    char *text_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A malloc'ed copy (null for null); ends the program when out of memory.
char *copy_text(const char *s);

#endif
