// Compiled with -fno-builtin: the compiler must not turn these bodies into
// calls to the very functions they define.
#include "alloc_double.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <malloc.h>

#ifdef __BIONIC__
#include <dlfcn.h>
#endif

// The C library's own allocator, which the definitions below forward to.
#ifndef __BIONIC__
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}
#else
// Android's C library has no __libc_ names: its functions are found behind
// this executable's with dlsym(RTLD_NEXT), once. The lookup is served by the
// dynamic linker's own allocator and calls none of the functions defined
// here, so it cannot recurse.
namespace {
template <typename Function> Function next(Function &slot, const char *name)
{
    if (slot == nullptr) {
        slot = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
    return slot;
}
void *(*g_next_malloc)(size_t);
void *(*g_next_calloc)(size_t, size_t);
void *(*g_next_realloc)(void *, size_t);
void (*g_next_free)(void *);
void *__libc_malloc(size_t size) { return next(g_next_malloc, "malloc")(size); }
void *__libc_calloc(size_t n, size_t size) { return next(g_next_calloc, "calloc")(n, size); }
void *__libc_realloc(void *p, size_t size) { return next(g_next_realloc, "realloc")(p, size); }
void __libc_free(void *p) { next(g_next_free, "free")(p); }
}  // namespace
#endif

namespace {

bool g_armed = false;
long g_count = 0;
long g_fail_at = 0;
allocdbl::Mode g_mode = allocdbl::Mode::FailOnce;
bool g_injected = false;
void (*g_inspect)(const void *, size_t) = nullptr;

// Open-addressing set of live blocks allocated while armed; static so
// that tracking itself never allocates.
constexpr size_t kSlots = 1u << 16;
uintptr_t g_live[kSlots];
long g_live_count = 0;
const uintptr_t kTomb = 1;

size_t slot_of(uintptr_t p) { return (p >> 4) * 2654435761u % kSlots; }

void track(void *p)
{
    if (p == nullptr) {
        return;
    }
    auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t i = slot_of(key), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (g_live[i] == 0 || g_live[i] == kTomb) {
            g_live[i] = key;
            ++g_live_count;
            return;
        }
    }
}

void untrack(void *p)
{
    if (p == nullptr) {
        return;
    }
    auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t i = slot_of(key), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (g_live[i] == 0) {
            return;
        }
        if (g_live[i] == key) {
            g_live[i] = kTomb;
            --g_live_count;
            return;
        }
    }
}

// Counts one allocation; true when it must fail.
bool should_fail()
{
    if (!g_armed) {
        return false;
    }
    ++g_count;
    bool fail = g_fail_at > 0 && (g_mode == allocdbl::Mode::FailOnce ? g_count == g_fail_at
                                                                     : g_count >= g_fail_at);
    if (fail) {
        g_injected = true;
    }
    return fail;
}

}  // namespace

extern "C" {

void *malloc(size_t size)
{
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_malloc(size);
    if (g_armed) {
        track(p);
    }
    return p;
}

void *calloc(size_t n, size_t size)
{
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_calloc(n, size);
    if (g_armed) {
        track(p);
    }
    return p;
}

void *realloc(void *old, size_t size)
{
    if (old == nullptr) {
        return malloc(size);
    }
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (g_armed && g_inspect != nullptr) {
        g_inspect(old, malloc_usable_size(old));
    }
    void *p = __libc_realloc(old, size);
    if (g_armed && p != nullptr) {
        untrack(old);
        track(p);
    }
    return p;
}

void free(void *p)
{
    if (p == nullptr) {
        return;
    }
    if (g_armed) {
        if (g_inspect != nullptr) {
            g_inspect(p, malloc_usable_size(p));
        }
        untrack(p);
    }
    __libc_free(p);
}

}  // extern "C"

namespace allocdbl {

void arm(long n, Mode mode)
{
    std::memset(g_live, 0, sizeof g_live);
    g_live_count = 0;
    g_count = 0;
    g_fail_at = n;
    g_mode = mode;
    g_injected = false;
    g_armed = true;
}

void disarm() { g_armed = false; }
long allocations() { return g_count; }
bool injected() { return g_injected; }
long live_blocks() { return g_live_count; }
void on_free(void (*inspect)(const void *, size_t)) { g_inspect = inspect; }

long sweep(const std::function<bool(long)> &scenario)
{
    for (long n = 1;; ++n) {
        if (!scenario(n)) {
            return n;
        }
        // The scenario arms with n and disarms before returning.
        if (!g_injected) {
            return n - 1;
        }
    }
}

const char *mode_name(Mode mode) { return mode == Mode::FailOnce ? "fail-once" : "fail-from-n-on"; }

std::string run_name(Mode mode, long n) { return std::string(mode_name(mode)) + " at allocation " + std::to_string(n); }

void sweep_each_mode(const std::function<bool(long, Mode)> &scenario,
                     const std::function<void(Mode, long)> &points_of)
{
    for (Mode mode : kModes) {
        const long points = sweep([&](long n) { return scenario(n, mode); });
        points_of(mode, points);
    }
}

}  // namespace allocdbl
