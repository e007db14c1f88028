// Parsing scale: _pam_init_handlers on configurations of 100, 1,000 and
// 10,000 lines over the same three modules. Linked with the library's
// static build, the same objects as the shared library, since the reader is
// internal. bench_parse --measure=parse-N:COUNT repeats one load of N
// lines (any N) COUNT times inside bench_measured, for callgrind. The
// modules are held open by the benchmark, so the loader only counts
// references and what grows with the lines is the library's work.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_stack.h"
#include "floor.h"
#include "measured.h"
#include "config/pam_config.h"
#include "record/pam_handle.h"
#include "results.h"
#include "started_stack.h"

namespace {

constexpr int kSizes[] = {100, 1000, 10000};

struct ParseSetup : benchstack::StartedStack {
    explicit ParseSetup(int lines)
        : benchstack::StartedStack("parse-" + std::to_string(lines), lines)
    {
    }

    // A fresh load of the handle's configuration: _pam_init_handlers first
    // releases the chains of the previous load, as it does after a failed one.
    int load()
    {
        pamh->service_table.handlers_loaded = 0;
        return _pam_init_handlers(pamh);
    }
    int read_only() { return plan.read_files() > 0 ? PAM_SUCCESS : PAM_ABORT; }
};

void print_table(const benchresults::Collector &results)
{
    std::printf("\nCPU time per load (median when repeated); allocations per load\n");
    std::printf("%-22s %12s %10s %12s %-4s %10s %9s %12s\n", "benchmark", "time", "per line",
                "growth", "", "allocs", "per line", "file reads");
    const benchresults::Result *previous = nullptr;
    for (int lines : kSizes) {
        const auto *load = results.find("parse/init_handlers/" + std::to_string(lines));
        const auto *reads = results.find("parse/read_lines/" + std::to_string(lines));
        if (load == nullptr) {
            previous = nullptr;
            continue;
        }
        char growth[32] = "";
        const char *verdict = "";
        if (previous != nullptr) {
            double factor = load->cpu_ns / previous->cpu_ns;
            std::snprintf(growth, sizeof growth, "x%.2f/10x", factor);
            verdict = factor <= 10.5 ? "met" : "MISS";
        }
        std::string label = "init_handlers, " + std::to_string(lines);
        std::printf("%-22s %12s %10s %12s %-4s %10.0f %9.2f %12s\n", label.c_str(),
                    benchresults::format_time(load->cpu_ns).c_str(),
                    benchresults::format_time(load->cpu_ns / lines).c_str(), growth, verdict,
                    load->allocs, load->allocs / lines,
                    reads != nullptr ? benchresults::format_time(reads->cpu_ns).c_str() : "-");
        previous = load;
    }
    std::printf("goals: 10 times the lines, at most 10.5 times the time; at most 0.5 "
                "allocations per line (records come from blocks: what is left is the\n"
                "       argument vectors of lines with arguments); instructions per line "
                "(scripts/bench-instructions) at most 1,500\n");
}

// --measure=parse-N:COUNT, for any N: only that size is set up.
int measure(const std::string &request)
{
    size_t colon = request.find(':');
    std::string what = request.substr(0, colon);
    long count = colon == std::string::npos ? 10 : std::atol(request.c_str() + colon + 1);
    const int lines = what.starts_with("parse-") ? std::atoi(what.c_str() + 6) : 0;
    if (lines <= 0) {
        std::fprintf(stderr, "unknown measurement: %s\n", what.c_str());
        return 2;
    }
    ParseSetup setup(lines);
    if (!setup.start()) {
        std::fprintf(stderr, "parse of %d lines: cannot set up\n", lines);
        return 1;
    }
    return benchmeasured::run(what, [&setup] { return setup.load(); }, count);
}

}  // namespace

int main(int argc, char **argv)
{
    if (const char *request = benchmeasured::requested(argc, argv)) {
        return measure(request);
    }
    std::map<int, std::unique_ptr<ParseSetup>> setups;
    for (int lines : kSizes) {
        auto setup = std::make_unique<ParseSetup>(lines);
        if (!setup->start() || setup->load() != PAM_SUCCESS) {
            std::fprintf(stderr, "parse of %d lines: cannot set up\n", lines);
            return 1;
        }
        ParseSetup *s = setup.get();
        benchresults::register_operation("parse/init_handlers/" + std::to_string(lines),
                                         [s] { return s->load(); })
            ->Unit(benchmark::kMicrosecond);
        // For comparison only: what reading the same files line by line costs.
        benchresults::register_operation("parse/read_lines/" + std::to_string(lines),
                                         [s] { return s->read_only(); })
            ->Unit(benchmark::kMicrosecond);
        setups[lines] = std::move(setup);
    }
    return benchresults::run_all(argc, argv, print_table);
}
