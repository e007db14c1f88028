#include "record/pam_handler_blocks.h"

#include <cstdlib>

namespace {

// Room of the first block: a transaction's 20 or so records with their
// arguments. Each further block is twice the one before, up to 64 KiB:
// the C library serves larger ones by mapping fresh pages, which every
// load would then fault in anew (a load of 10,000 lines took three times
// as long per line as one of 1,000), while blocks of this size are reused
// from the heap. A load of n lines makes a handful of allocations plus
// one per 300 or so records.
constexpr size_t kFirstBlockRoom = 4096 - sizeof(handler_block);
constexpr size_t kLargestBlockRoom = 65536 - sizeof(handler_block);

constexpr size_t kRecordAlignment = alignof(handler);
static_assert(sizeof(handler_block) % kRecordAlignment == 0, "records after the header are aligned");

size_t aligned(size_t bytes) { return (bytes + kRecordAlignment - 1) & ~(kRecordAlignment - 1); }

char *room_of(handler_block *block) { return reinterpret_cast<char *>(block + 1); }
const char *room_of(const handler_block *block)
{
    return reinterpret_cast<const char *>(block + 1);
}

// A new block after `newest` (null: the first), sized to follow it.
handler_block *new_block(handler_block *newest, size_t bytes)
{
    size_t size = newest == nullptr ? kFirstBlockRoom
                                    : 2 * (newest->size + sizeof *newest) - sizeof *newest;
    if (size > kLargestBlockRoom) {
        size = kLargestBlockRoom;
    }
    if (size < bytes) {
        size = bytes;
    }
    auto *block = static_cast<handler_block *>(std::malloc(sizeof(handler_block) + size));
    if (block == nullptr) {
        return nullptr;
    }
    block->next = newest;
    block->newer = nullptr;
    block->size = size;
    block->used = 0;
    if (newest != nullptr) {
        newest->newer = block;
    }
    return block;
}

handler_block *oldest_of(handler_block *block)
{
    while (block != nullptr && block->next != nullptr) {
        block = block->next;
    }
    return block;
}

}  // namespace

void *_pam_handler_room(pam_handle_t *pamh, size_t bytes)
{
    bytes = aligned(bytes);
    handler_block *block = pamh->handler_blocks;
    // Blocks kept from an earlier load are filled again in their order
    // before a new one is made.
    while (block != nullptr && block->size - block->used < bytes && block->newer != nullptr) {
        block = block->newer;
    }
    if (block == nullptr || block->size - block->used < bytes) {
        handler_block *grown = new_block(block, bytes);
        if (grown == nullptr) {
            return nullptr;
        }
        block = grown;
    }
    pamh->handler_blocks = block;
    void *room = room_of(block) + block->used;
    block->used += bytes;
    return room;
}

bool _pam_in_handler_blocks(const pam_handle_t *pamh, const void *record,
                            const handler_block **cursor)
{
    const auto *at = static_cast<const char *>(record);
    auto holds = [at](const handler_block *block) {
        const char *begin = room_of(block);
        return at >= begin && at < begin + block->used;
    };
    if (const handler_block *last = *cursor) {
        if (holds(last)) {
            return true;
        }
        if (last->newer != nullptr && holds(last->newer)) {
            *cursor = last->newer;
            return true;
        }
    }
    for (const handler_block *block = oldest_of(pamh->handler_blocks); block != nullptr;
         block = block->newer) {
        if (holds(block)) {
            *cursor = block;
            return true;
        }
    }
    return false;
}

void _pam_reuse_handler_blocks(pam_handle_t *pamh)
{
    handler_block *oldest = oldest_of(pamh->handler_blocks);
    for (handler_block *block = oldest; block != nullptr; block = block->newer) {
        block->used = 0;
    }
    pamh->handler_blocks = oldest;
}

void _pam_free_handler_blocks(pam_handle_t *pamh)
{
    handler_block *block = oldest_of(pamh->handler_blocks);
    pamh->handler_blocks = nullptr;
    while (block != nullptr) {
        handler_block *newer = block->newer;
        std::free(block);
        block = newer;
    }
}
