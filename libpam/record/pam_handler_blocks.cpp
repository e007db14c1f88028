#include "pam_handler_blocks.h"

#include <cstdlib>

namespace {

// Room of the first block: a transaction's 20 or so records with their
// arguments. Each further block is twice the one before, up to 64 KiB:
// the C library serves larger ones by mapping fresh pages, which every
// load would then fault in anew (a load of 10,000 lines took three times
// as long per line as one of 1,000), while blocks of this size are reused
// from the heap. A load of n lines makes a handful of allocations plus
// one per 300 or so records.
constexpr size_t kFirstBlockRoom = 4096 - sizeof(pam_handler_block);
constexpr size_t kLargestBlockRoom = 65536 - sizeof(pam_handler_block);

constexpr size_t kRecordAlignment = alignof(handler);
static_assert(sizeof(pam_handler_block) % kRecordAlignment == 0, "records after the header are aligned");

size_t aligned(size_t bytes) { return (bytes + kRecordAlignment - 1) & ~(kRecordAlignment - 1); }

char *room_of(pam_handler_block *block) { return reinterpret_cast<char *>(block + 1); }

}  // namespace

void *_pam_handler_room(pam_handle_t *pamh, size_t bytes)
{
    bytes = aligned(bytes);
    pam_handler_block *block = pamh->handler_blocks;
    if (block == nullptr || block->size - block->used < bytes) {
        size_t size = block == nullptr ? kFirstBlockRoom : 2 * (block->size + sizeof *block) - sizeof *block;
        if (size > kLargestBlockRoom) {
            size = kLargestBlockRoom;
        }
        if (size < bytes) {
            size = bytes;
        }
        auto *grown = static_cast<pam_handler_block *>(std::malloc(sizeof(pam_handler_block) + size));
        if (grown == nullptr) {
            return nullptr;
        }
        grown->next = block;
        grown->size = size;
        grown->used = 0;
        pamh->handler_blocks = block = grown;
    }
    void *room = room_of(block) + block->used;
    block->used += bytes;
    return room;
}

bool _pam_in_handler_blocks(const pam_handle_t *pamh, const void *record)
{
    const auto *at = static_cast<const char *>(record);
    for (pam_handler_block *block = pamh->handler_blocks; block != nullptr; block = block->next) {
        const char *begin = room_of(block);
        if (at >= begin && at < begin + block->used) {
            return true;
        }
    }
    return false;
}

void _pam_free_handler_blocks(pam_handle_t *pamh)
{
    pam_handler_block *block = pamh->handler_blocks;
    pamh->handler_blocks = nullptr;
    while (block != nullptr) {
        pam_handler_block *next = block->next;
        std::free(block);
        block = next;
    }
}
