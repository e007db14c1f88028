// Maps from keys to numbers, so that what pamcheck keeps about a handler
// (by its address) or a module (by its path) is found in constant time: the
// walks of a long chain look a handler up at every step, and a configuration
// of thousands of lines naming thousands of modules must not compare each
// path with every one before it. One open-addressing table serves both; a
// key policy says how its keys hash and compare. It needs no C++ run-time
// library: malloc and free only, and no exceptions.
#ifndef PAMCHECK_HASH_MAP_H
#define PAMCHECK_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// `Keys` gives the key type (a pointer: null marks an empty slot, so null is
// never a key), `static uint64_t hash(Key)` and `static bool same(Key, Key)`.
template <class Keys>
class HashMap {
public:
    using Key = typename Keys::Key;
    static constexpr size_t kAbsent = SIZE_MAX;

    HashMap() = default;
    HashMap(const HashMap &) = delete;
    HashMap &operator=(const HashMap &) = delete;
    ~HashMap() { std::free(slots_); }

    // Sets the number of `key` (never null; the caller keeps what it points
    // to alive as long as the map); the first number set stays.
    void insert(Key key, size_t value)
    {
        if ((used_ + 1) * 2 > capacity_) {
            grow();
        }
        uint64_t h = Keys::hash(key);
        Slot &slot = slots_[slot_of(key, h)];
        if (slot.key == nullptr) {
            slot = {key, h, value};
            ++used_;
        }
    }
    size_t find(Key key) const
    {
        if (capacity_ == 0) {
            return kAbsent;
        }
        const Slot &slot = slots_[slot_of(key, Keys::hash(key))];
        return slot.key != nullptr ? slot.value : kAbsent;
    }
    bool contains(Key key) const { return find(key) != kAbsent; }

private:
    struct Slot {
        Key key;
        uint64_t hash;  // kept, so that growing hashes no key again
        size_t value;
    };
    // The slot holding `key` (of hash `h`), or the empty one where it would go.
    size_t slot_of(Key key, uint64_t h) const
    {
        size_t i = static_cast<size_t>(h ^ (h >> 29)) & (capacity_ - 1);
        while (slots_[i].key != nullptr && (slots_[i].hash != h || !Keys::same(slots_[i].key, key))) {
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

// Record addresses, the same when they are one address.
struct AddressKeys {
    using Key = const void *;
    static uint64_t hash(Key key) { return reinterpret_cast<uintptr_t>(key) * 0x9e3779b97f4a7c15u; }
    static bool same(Key a, Key b) { return a == b; }
};

// C strings, the same when their characters are.
struct TextKeys {
    using Key = const char *;
    // FNV-1a: paths are short, and a hostile one costs only its length.
    static uint64_t hash(Key key)
    {
        uint64_t h = 0xcbf29ce484222325u;
        for (const char *p = key; *p != '\0'; ++p) {
            h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3u;
        }
        return h;
    }
    static bool same(Key a, Key b) { return std::strcmp(a, b) == 0; }
};

using PointerMap = HashMap<AddressKeys>;  // handler address -> number
using TextMap = HashMap<TextKeys>;        // module path -> number

#endif
