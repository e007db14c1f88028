// The blocks that hold the handler records of a handle and their argument
// copies: records are carved from the blocks in the order lines are read,
// so that a load of a few dozen lines costs one allocation instead of one
// per record. Releasing the chains keeps the blocks for the next load (a
// reload after a failed one, or a checking tool reading again), so that
// it neither allocates again nor has the C library hand back memory just
// to fault it in once more; they are freed when the modules and chains go
// for good. A record linked into a chain by other means (a test, a
// checking tool) is not in any block and is freed on its own.
#ifndef LIBPAM_PAM_HANDLER_BLOCKS_H
#define LIBPAM_PAM_HANDLER_BLOCKS_H

#include <cstddef>

#include "record/pam_handle.h"

// The handle points at the block being filled; the others hang off it,
// older and newer.
struct handler_block {
    struct handler_block *next;   // the block filled before this one
    struct handler_block *newer;  // the block filled after this one
    size_t size;                      // bytes after the header
    size_t used;
};

// `bytes` of room for a record and what follows it, aligned for a record;
// null when a new block was needed and could not be had.
void *_pam_handler_room(pam_handle_t *pamh, size_t bytes);

// Whether `record` lies in one of the handle's blocks. `*cursor` (null at
// first) remembers the block the last record asked about was found in:
// records walked in chain order lie in the same block or the next newer
// one, so a walk over a whole chain looks at each block about once.
bool _pam_in_handler_blocks(const pam_handle_t *pamh, const void *record,
                            const handler_block **cursor);

// Marks every block empty, to be filled again from the oldest; the chains
// that pointed into them are already gone.
void _pam_reuse_handler_blocks(pam_handle_t *pamh);

// Frees every block; the chains that pointed into them are already gone.
void _pam_free_handler_blocks(pam_handle_t *pamh);

#endif
