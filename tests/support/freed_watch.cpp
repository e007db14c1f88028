/*
 * Checks that secrets are wiped before their memory is released. While the allocator double is
 * armed, its free and realloc pass each block, still readable, to inspect(), which marks matching
 * watch entries and searches the whole block for the marker. The expect functions turn those marks
 * into test failures. Call reset() first, watch a block before it is freed, and assert afterwards.
 */
#include "freed_watch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "alloc_double.h"

namespace freedwatch {
namespace {

// Static storage: the inspector runs inside free and must not allocate.
Entry g_entries[64];
size_t g_count = 0;
bool g_overflowed = false;
const char *g_marker = kMarker;
size_t g_marker_length = sizeof kMarker - 1;
long g_marker_frees = 0;
char g_first_unwiped[64];

void mark_if_watched(const void *block)
{
    const auto *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < g_count; ++i) {
        Entry &e = g_entries[i];
        // Only the first free counts: the address may be handed out again.
        if (e.block == block && !e.freed) {
            e.freed = true;
            e.zero = true;
            // Only the watched length is compared, not the usable size; a length of 0 counts as
            // zeroed.
            for (size_t j = 0; j < e.length; ++j) {
                e.zero = e.zero && bytes[j] == 0;
            }
        }
    }
}

void search_for_marker(const void *block, size_t size)
{
    const void *found = memmem(block, size, g_marker, g_marker_length);
    // The counter moves only when the marker is found, once per block. Three marked blocks leave
    // it at 3, with the text of the first kept.
    if (found == nullptr || g_marker_frees++ != 0) {
        return;
    }
    // Keep what was left, to name it in the failure.
    size_t room = size - static_cast<size_t>(static_cast<const char *>(found) -
                                             static_cast<const char *>(block));
    // With the marker at offset 8 of a 24-byte block, room is 16 and 16 bytes are copied; longer
    // remainders stop at 63 to leave space for the terminator.
    size_t n = room < sizeof g_first_unwiped - 1 ? room : sizeof g_first_unwiped - 1;
    std::memcpy(g_first_unwiped, found, n);
    g_first_unwiped[n] = '\0';
}

void inspect(const void *block, size_t size)
{
    mark_if_watched(block);
    search_for_marker(block, size);
}

}  // namespace

void reset(const char *marker)
{
    g_count = 0;
    g_overflowed = false;
    g_marker = marker;
    g_marker_length = std::strlen(marker);
    g_marker_frees = 0;
    g_first_unwiped[0] = '\0';
    allocdbl::on_free(inspect);
}

void stop() { allocdbl::on_free(nullptr); }

void watch(const void *block, size_t length)
{
    if (block == nullptr) {
        return;
    }
    for (size_t i = 0; i < g_count; ++i) {
        // A freed entry does not match, so a reused address gets an entry of its own.
        if (g_entries[i].block == block && !g_entries[i].freed) {
            return;
        }
    }
    if (g_count == sizeof g_entries / sizeof g_entries[0]) {
        g_overflowed = true;
        return;
    }
    g_entries[g_count++] = Entry{block, length, false, false};
}

void watch_string(const char *s)
{
    if (s != nullptr) {
        // The length is measured now, so call this while the string still holds its secret.
        watch(s, std::strlen(s));
    }
}

size_t count() { return g_count; }
const Entry &entry(size_t i) { return g_entries[i]; }
bool overflowed() { return g_overflowed; }
long marker_frees() { return g_marker_frees; }
bool marker_freed() { return g_marker_frees != 0; }
const char *first_unwiped_text() { return g_first_unwiped; }

void expect_watched_wiped(const char *what)
{
    EXPECT_FALSE(g_overflowed) << what << ": more blocks watched than the list holds";
    for (size_t i = 0; i < g_count; ++i) {
        // A block never freed fails both checks, since zero starts out false.
        EXPECT_TRUE(g_entries[i].freed) << what << ": watched block " << i << " was never freed";
        EXPECT_TRUE(g_entries[i].zero) << what << ": watched block " << i << " was freed unwiped";
    }
}

void expect_all_wiped(const char *what)
{
    expect_watched_wiped(what);
    EXPECT_FALSE(marker_freed()) << what << ": a freed block still held " << g_first_unwiped;
}

}  // namespace freedwatch
