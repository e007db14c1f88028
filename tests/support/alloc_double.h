// Allocator double for the fault-injection executables (never linked into
// the sanitizer build): malloc, calloc and realloc can be made to fail on
// the N-th call after arming, live blocks are tracked for a leak balance,
// and every freed block can be inspected before it goes back to glibc.
#ifndef TESTS_SUPPORT_ALLOC_DOUBLE_H
#define TESTS_SUPPORT_ALLOC_DOUBLE_H

#include <cstddef>
#include <functional>
#include <string>

namespace allocdbl {

enum class Mode {
    FailOnce,      // only the N-th allocation fails
    FailFromNOn,   // the N-th and every later allocation fail
};

// Starts counting (and tracking live blocks) from zero. With n > 0 the
// n-th allocation from now on fails in the given mode; n == 0 only counts.
void arm(long n, Mode mode = Mode::FailOnce);
// Stops injecting and counting; the counts stay readable.
void disarm();
// Allocations seen since arm().
long allocations();
// True when an injected failure happened since arm().
bool injected();
// Blocks allocated since arm() and not yet freed.
long live_blocks();
// Called for every block freed while armed (with its usable size), before
// it is released. Keep the callback allocation-free.
void on_free(void (*inspect)(const void *block, size_t size));

// Runs scenario(n) for n = 1, 2, 3, ... until a run injects no failure.
// The scenario does its own set-up, calls arm(n, mode) around the part
// under test, disarms before asserting, and returns false to stop early
// (after recording a test failure). Returns the number of injection points.
long sweep(const std::function<bool(long)> &scenario);

// Both modes, in the order sweep_each_mode runs them.
constexpr Mode kModes[] = {Mode::FailOnce, Mode::FailFromNOn};
// "fail-once" or "fail-from-n-on".
const char *mode_name(Mode mode);
// Names one run of a sweep ("fail-once at allocation 3") for a trace; it
// allocates, so a scenario asks for it after disarming.
std::string run_name(Mode mode, long n);
// Sweeps scenario(n, mode) in each mode in turn (the scenario arms with
// that mode), then hands each mode's number of injection points to
// points_of(mode, points).
void sweep_each_mode(const std::function<bool(long, Mode)> &scenario,
                     const std::function<void(Mode, long)> &points_of);

}  // namespace allocdbl

#endif
