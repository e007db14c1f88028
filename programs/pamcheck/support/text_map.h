// A map from texts to numbers, for what pamcheck looks up by path: a
// configuration of thousands of lines naming thousands of modules must not
// compare each path with every one before it.
#ifndef PAMCHECK_TEXT_MAP_H
#define PAMCHECK_TEXT_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class TextMap {
public:
    static constexpr size_t kAbsent = SIZE_MAX;

    TextMap() = default;
    TextMap(const TextMap &) = delete;
    TextMap &operator=(const TextMap &) = delete;
    ~TextMap() { std::free(slots_); }

    // Sets the number of `key` (never null; the caller keeps it alive as
    // long as the map); the first number set stays.
    void insert(const char *key, size_t value)
    {
        if ((used_ + 1) * 2 > capacity_) {
            grow();
        }
        Slot &slot = slots_[slot_of(key, hash(key))];
        if (slot.key == nullptr) {
            slot = {key, hash(key), value};
            ++used_;
        }
    }
    size_t find(const char *key) const
    {
        if (capacity_ == 0) {
            return kAbsent;
        }
        const Slot &slot = slots_[slot_of(key, hash(key))];
        return slot.key != nullptr ? slot.value : kAbsent;
    }

private:
    struct Slot {
        const char *key;
        uint64_t hash;
        size_t value;
    };
    // FNV-1a: paths are short, and a hostile one costs only its length.
    static uint64_t hash(const char *key)
    {
        uint64_t h = 0xcbf29ce484222325u;
        for (const char *p = key; *p != '\0'; ++p) {
            h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3u;
        }
        return h;
    }
    size_t slot_of(const char *key, uint64_t h) const
    {
        size_t i = static_cast<size_t>(h ^ (h >> 29)) & (capacity_ - 1);
        while (slots_[i].key != nullptr &&
               (slots_[i].hash != h || std::strcmp(slots_[i].key, key) != 0)) {
            i = (i + 1) & (capacity_ - 1);
        }
        return i;
    }
    void grow()
    {
        Slot *old = slots_;
        size_t old_capacity = capacity_;
        capacity_ = capacity_ == 0 ? 64 : capacity_ * 2;
        slots_ = static_cast<Slot *>(std::calloc(capacity_, sizeof(Slot)));
        if (slots_ == nullptr) {
            std::abort();
        }
        used_ = 0;
        for (size_t i = 0; i < old_capacity; ++i) {
            if (old[i].key != nullptr) {
                slots_[slot_of(old[i].key, old[i].hash)] = old[i];
                ++used_;
            }
        }
        std::free(old);
    }
    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

#endif
