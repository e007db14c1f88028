// Freed-block inspector for the fault executables, on top of the allocator
// double: blocks known to hold a secret are watched by address and must be
// all zeros when they are freed, and every block freed while the double is
// armed is searched for a secret marker. The inspector runs inside free, so
// it never allocates; the watch list is a fixed array.
#ifndef TESTS_SUPPORT_FREED_WATCH_H
#define TESTS_SUPPORT_FREED_WATCH_H

#include <cstddef>

namespace freedwatch {

// The marker planted secrets start with, searched for unless reset() is
// given another.
inline constexpr char kMarker[] = "S3CR3T";

struct Entry {
    const void *block;
    size_t length;  // bytes that must be zero when the block is freed
    bool freed;     // freed since it was watched (only the first free counts)
    bool zero;      // its first `length` bytes were zero at that free
};

// Empties the watch list, forgets earlier marker sightings and installs the
// inspector. `marker` (null-terminated) must outlive the inspection.
void reset(const char *marker = kMarker);
// Uninstalls the inspector; what it saw stays readable.
void stop();

// Watches `length` bytes at `block` (ignored when null or already watched
// and not yet freed). A full list is remembered, see overflowed().
void watch(const void *block, size_t length);
// Watches the characters of a string; null is ignored.
void watch_string(const char *s);

size_t count();
const Entry &entry(size_t i);
// True when a watch did not fit in the list.
bool overflowed();

// Freed blocks that still held the marker, and the text from the marker on
// in the first of them (empty when there was none).
long marker_frees();
bool marker_freed();
const char *first_unwiped_text();

// GoogleTest expectations, named after `what`: every watched block was
// freed and zero (and the list did not overflow)...
void expect_watched_wiped(const char *what);
// ...and, besides, no freed block held the marker.
void expect_all_wiped(const char *what);

}  // namespace freedwatch

#endif
