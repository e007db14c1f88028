// Allocation counting for the benchmarks: the executable defines malloc,
// calloc and realloc, so every allocation of the process (the library's,
// glibc's on its behalf, the loader's) passes through one counter. Only
// counting: no tracking, so the cost added to each allocation is one
// increment, the same for the library and its floor.
#ifndef BENCH_SUPPORT_ALLOC_COUNTER_H
#define BENCH_SUPPORT_ALLOC_COUNTER_H

namespace alloccount {

// Allocations (malloc, calloc and realloc calls) since the process started.
long total();

}  // namespace alloccount

#endif
