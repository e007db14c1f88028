// Collects what Google Benchmark reports, while printing it as usual, so a
// program can print its own summary table (ratios, goals) at the end.
#ifndef BENCH_SUPPORT_RESULTS_H
#define BENCH_SUPPORT_RESULTS_H

#include <benchmark/benchmark.h>
#include <security/_pam_types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alloc_counter.h"

namespace benchresults {

struct Result {
    double cpu_ns;   // CPU time per iteration
    double allocs;   // the "allocs" counter: allocations per iteration
    long repetitions;
};

class Collector : public benchmark::ConsoleReporter {
public:
    // Plain columns: the output is read from files as often as from a terminal.
    Collector() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    // The median over repetitions when there were several, else the one
    // run; null when the benchmark did not run (filtered out, or failed).
    const Result *find(const std::string &name) const;

private:
    std::map<std::string, Result> results_;
};

// Runs the registered benchmarks with the command line's flags, printing
// them as usual and then `print_table` of what they gave; the process's
// exit status.
int run_all(int argc, char **argv, void (*print_table)(const Collector &results));

// Times per operation for the table, in the unit that reads best.
std::string format_time(double ns);

// What a benchmark needs before it runs: null when ready, else why not.
using Prepare = std::function<const char *()>;
inline const char *ready() { return nullptr; }

// Registers one benchmark whose body runs `op` once per iteration (a result
// other than PAM_SUCCESS stops it with an error) and reports the
// allocations per iteration as the "allocs" counter. `prepare` runs before
// each run of the body, outside the timing.
template <class Op>
benchmark::internal::Benchmark *register_operation(const std::string &name, Op op,
                                                   Prepare prepare = ready)
{
    return benchmark::RegisterBenchmark(name.c_str(), [op, prepare](benchmark::State &state) {
        if (const char *refused = prepare()) {
            state.SkipWithError(refused);
            return;
        }
        long before = alloccount::total();
        for (auto _ : state) {
            if (op() != PAM_SUCCESS) {
                state.SkipWithError("the operation failed");
                break;
            }
        }
        long allocations = alloccount::total() - before;
        state.counters["allocs"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations());
    });
}

}  // namespace benchresults

#endif
