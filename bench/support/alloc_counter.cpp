// Compiled with -fno-builtin: the compiler must not turn these bodies into
// calls to the very functions they define.
#include "alloc_counter.h"

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
// One thread per handle and the benchmarks run on one thread: a plain counter.
long g_allocations = 0;
}  // namespace

long alloccount::total() { return g_allocations; }

extern "C" {

void *malloc(size_t size)
{
    ++g_allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    ++g_allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    ++g_allocations;
    return __libc_realloc(block, size);
}

void free(void *block) { __libc_free(block); }

}  // extern "C"
