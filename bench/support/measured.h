// The one region the instruction-count script measures: callgrind runs
// with collection off and toggles it on entry to and exit from
// bench_measured, so only the operations it repeats are counted.
#ifndef BENCH_SUPPORT_MEASURED_H
#define BENCH_SUPPORT_MEASURED_H

#include <functional>
#include <string>

extern "C" {
// Runs `op(context)` `count` times; returns the first result other than
// 0 (PAM_SUCCESS), or 0. Kept out of line so callgrind can toggle on it.
int bench_measured(int (*op)(void *context), void *context, long count);
}

namespace benchmeasured {

// The WHAT:COUNT of a --measure=WHAT:COUNT argument, or null.
const char *requested(int argc, char **argv);

// Runs `op` once unmeasured (first-time costs: lazy binding, first stream
// buffers), then `count` times inside bench_measured. Prints
// "<label> <count>" so the script knows what it divides by; returns the
// process's exit status.
int run(const std::string &label, const std::function<int()> &op, long count);

}  // namespace benchmeasured

#endif
