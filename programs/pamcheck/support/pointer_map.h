// A map from record addresses to numbers, so that what pamcheck keeps about
// a handler is found in constant time: the walks of a long chain look a
// handler up at every step.
#ifndef PAMCHECK_POINTER_MAP_H
#define PAMCHECK_POINTER_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class PointerMap {
public:
    static constexpr size_t kAbsent = SIZE_MAX;

    PointerMap() = default;
    PointerMap(const PointerMap &) = delete;
    PointerMap &operator=(const PointerMap &) = delete;
    ~PointerMap() { std::free(slots_); }

    // Sets the number of `key` (never null); the first number set stays.
    void insert(const void *key, size_t value)
    {
        if ((used_ + 1) * 2 > capacity_) {
            grow();
        }
        Slot &slot = slots_[slot_of(key)];
        if (slot.key == nullptr) {
            slot = {key, value};
            ++used_;
        }
    }
    size_t find(const void *key) const
    {
        if (capacity_ == 0) {
            return kAbsent;
        }
        const Slot &slot = slots_[slot_of(key)];
        return slot.key != nullptr ? slot.value : kAbsent;
    }
    bool contains(const void *key) const { return find(key) != kAbsent; }

private:
    struct Slot {
        const void *key;
        size_t value;
    };
    // The slot holding `key`, or the empty one where it would go.
    size_t slot_of(const void *key) const
    {
        uint64_t h = reinterpret_cast<uintptr_t>(key) * 0x9e3779b97f4a7c15u;
        size_t i = static_cast<size_t>(h ^ (h >> 29)) & (capacity_ - 1);
        while (slots_[i].key != nullptr && slots_[i].key != key) {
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
                slots_[slot_of(old[i].key)] = old[i];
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
