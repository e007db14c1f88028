// The blocks that hold the handler records of a handle and their argument
// copies: records are carved from the newest block in the order lines are
// read, so that a load of a few dozen lines costs one allocation instead of
// one per record, and releasing the chains frees the blocks whole. A record
// linked into a chain by other means (a test, a checking tool) is not in
// any block and is freed on its own.
#ifndef LIBPAM_PAM_HANDLER_BLOCKS_H
#define LIBPAM_PAM_HANDLER_BLOCKS_H

#include <cstddef>

#include "pam_handle.h"

struct pam_handler_block {
    struct pam_handler_block *next;  // the block filled before this one
    size_t size;                     // bytes after the header
    size_t used;
};

// `bytes` of room for a record and what follows it, aligned for a record;
// null when a new block was needed and could not be had.
void *_pam_handler_room(pam_handle_t *pamh, size_t bytes);

// Whether `record` lies in one of the handle's blocks.
bool _pam_in_handler_blocks(const pam_handle_t *pamh, const void *record);

// Frees every block; the chains that pointed into them are already gone.
void _pam_free_handler_blocks(pam_handle_t *pamh);

#endif
