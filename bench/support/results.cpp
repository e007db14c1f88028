/*
 * Runs the registered benchmarks and keeps one result per benchmark name for a closing table.
 * run_all() hands a Collector to the library as its reporter, ReportRuns() fills the map as
 * batches arrive, and print_table then looks results up with find().
 */
#include "results.h"

#include <cstdio>

namespace benchresults {

void Collector::ReportRuns(const std::vector<Run> &runs)
{
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred) {
            continue;
        }
        // With repetitions, the separate runs and the other aggregates are skipped, leaving the
        // median as the one entry.
        bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!single && !median) {
            continue;
        }
        double allocs = 0;
        auto counter = run.counters.find("allocs");
        if (counter != run.counters.end()) {
            allocs = counter->second.value;
        }
        // The adjusted time is in the run's own unit: 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500 ns.
        double cpu = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                     benchmark::GetTimeUnitMultiplier(run.time_unit);
        results_[run.run_name.str()] = {cpu, allocs, run.repetitions};
    }
}

const Result *Collector::find(const std::string &name) const
{
    auto found = results_.find(name);
    return found != results_.end() ? &found->second : nullptr;
}

int run_all(int argc, char **argv, void (*print_table)(const Collector &results))
{
    // Initialize removes the flags it knows from argv, so whatever remains is unrecognized and
    // ends the program with status 2.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    print_table(results);
    return 0;
}

std::string format_time(double ns)
{
    // The unit is chosen before rounding: 1500 gives "1.50 us", but 999.96 gives "1000.0 ns".
    char text[32];
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
}

}  // namespace benchresults
