// Benchmarks of the application interface, through the shared library that
// ships: a whole transaction and one dispatch, each beside its floor.
//
//   bench_pam [Google Benchmark flags]   runs them and prints the table
//   bench_pam --measure=WHAT:COUNT       runs one operation COUNT times
//                                        inside bench_measured, for callgrind
//     WHAT: transaction-library, transaction-floor (modules loaded and
//           unloaded by each transaction), transaction-resident-library,
//           transaction-resident-floor (modules held open by the process),
//           dispatch-library-N, dispatch-floor-N (N = 1, 10, 100),
//           data-N (a transaction whose module stores and finds N data
//           items; any N)
#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audit_noop.h"
#include "bench_stack.h"
#include "floor.h"
#include "measured.h"
#include "results.h"
#include "started_stack.h"

namespace {

using benchstack::kNoConversation;
using benchstack::kUser;
constexpr int kChainSizes[] = {1, 10, 100};
constexpr int kDataSizes[] = {1000, 8000};

// pam_start_confdir, pam_authenticate, pam_setcred, pam_end.
int library_transaction(const benchstack::Stack &stack)
{
    pam_handle_t *pamh = nullptr;
    int status = pam_start_confdir(stack.service.c_str(), kUser, &kNoConversation,
                                   stack.confdir.c_str(), &pamh);
    if (status != PAM_SUCCESS) {
        return status;
    }
    status = pam_authenticate(pamh, 0);
    if (status == PAM_SUCCESS) {
        status = pam_setcred(pamh, PAM_ESTABLISH_CRED);
    }
    int ended = pam_end(pamh, status);
    return status != PAM_SUCCESS ? status : ended;
}

// The library and its floor must make the same audit calls, or the ratio
// compares different work.
bool same_audit_calls(const std::string &what, const std::function<int()> &library,
                      const std::function<int()> &floor)
{
    auditnoop::Calls start = auditnoop::calls();
    int library_status = library();
    auditnoop::Calls middle = auditnoop::calls();
    int floor_status = floor();
    auditnoop::Calls end = auditnoop::calls();
    auditnoop::Calls by_library{middle.opens - start.opens, middle.sends - start.sends,
                                middle.closes - start.closes};
    auditnoop::Calls by_floor{end.opens - middle.opens, end.sends - middle.sends,
                              end.closes - middle.closes};
    if (library_status != PAM_SUCCESS || floor_status != PAM_SUCCESS) {
        std::fprintf(stderr, "%s: library %d, floor %d: both must succeed\n", what.c_str(),
                     library_status, floor_status);
        return false;
    }
    if (!(by_library == by_floor) || by_library.sends == 0) {
        std::fprintf(stderr, "%s: audit calls differ: library %ld/%ld/%ld, floor %ld/%ld/%ld\n",
                     what.c_str(), by_library.opens, by_library.sends, by_library.closes,
                     by_floor.opens, by_floor.sends, by_floor.closes);
        return false;
    }
    return true;
}

// A service whose one auth line stores and finds `items` module data
// items: what grows with them is the handle's data store.
struct DataSetup {
    explicit DataSetup(int items) : dir("data-" + std::to_string(items))
    {
        stack = {dir.path(), "bench-data", {}, {}};
        dir.write(stack.service, "auth required bench_data.so " + std::to_string(items) + "\n");
        dir.write("other", "# every line the service needs is its own\n");
    }
    int transaction()
    {
        pam_handle_t *pamh = nullptr;
        int status = pam_start_confdir(stack.service.c_str(), kUser, &kNoConversation,
                                       stack.confdir.c_str(), &pamh);
        if (status != PAM_SUCCESS) {
            return status;
        }
        status = pam_authenticate(pamh, 0);
        int ended = pam_end(pamh, status);
        return status != PAM_SUCCESS ? status : ended;
    }

    benchstack::ConfigDir dir;
    benchstack::Stack stack;
};

// True when any benchmark module is loaded in the process.
bool modules_loaded()
{
    for (int m = 0; m < benchstack::kModuleCount; ++m) {
        void *module = dlopen(benchstack::module_path(m).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (module != nullptr) {
            dlclose(module);
            return true;
        }
    }
    return false;
}

// One chain size: a started handle, and the floor's plain chain resolved
// from the modules the stack holds open.
struct DispatchSetup : benchstack::StartedStack {
    explicit DispatchSetup(int lines)
        : benchstack::StartedStack("dispatch-" + std::to_string(lines), lines)
    {
    }

    bool start_and_check()
    {
        return start() && plan.resolve_authenticate(modules, calls) &&
               same_audit_calls("dispatch of " + std::to_string(calls.size()),
                                [this] { return library(); }, [this] { return floor(); });
    }
    int library() { return pam_authenticate(pamh, 0); }
    int floor() { return plan.dispatch(pamh, calls); }

    std::vector<benchfloor::Call> calls;
};

// What the benchmarks share. Whatever holds the modules open (started
// dispatch handles, the resident set) is made on first use, so that the
// transactions with fresh modules, which run first, find none loaded.
struct Fixture {
    Fixture()
        : transaction_dir("transaction"),
          transaction(benchstack::write_transaction_stack(transaction_dir)),
          transaction_floor(transaction, kUser)
    {
    }

    DispatchSetup *dispatch(int lines)
    {
        auto &setup = dispatch_setups[lines];
        if (setup == nullptr) {
            setup = std::make_unique<DispatchSetup>(lines);
            if (!setup->start_and_check()) {
                std::fprintf(stderr, "dispatch of %d: cannot set up\n", lines);
                std::exit(1);
            }
        }
        return setup.get();
    }
    bool hold_modules()
    {
        if (resident_modules.empty()) {
            resident_modules = transaction_floor.open_modules();
        }
        return !resident_modules.empty();
    }

    benchstack::ConfigDir transaction_dir;
    benchstack::Stack transaction;
    benchfloor::Plan transaction_floor;
    std::map<int, std::unique_ptr<DispatchSetup>> dispatch_setups;
    std::vector<void *> resident_modules;  // kept until the process ends
};

Fixture *fixture = nullptr;

const char *refuse_if_loaded()
{
    return modules_loaded() ? "the modules are already loaded in the process" : nullptr;
}

const char *refuse_unless_held()
{
    return fixture->hold_modules() ? nullptr : "cannot open the modules";
}

// One transaction of the shared stack: modules fresh or resident depending
// on what the process holds at the time.
int run_library_transaction() { return library_transaction(fixture->transaction); }
int run_floor_transaction() { return fixture->transaction_floor.transaction(); }

// `goal` with its verdict, or (verdict null) a plain note.
void print_row(const std::string &label, const benchresults::Result *library,
               const benchresults::Result *floor, const char *goal, const char *verdict)
{
    std::printf("%-30s %12s %12s %7.3f %10s %-4s %8.1f %7.1f\n", label.c_str(),
                benchresults::format_time(library->cpu_ns).c_str(),
                benchresults::format_time(floor->cpu_ns).c_str(), library->cpu_ns / floor->cpu_ns,
                goal, verdict != nullptr ? verdict : "", library->allocs, floor->allocs);
}

void print_table(const benchresults::Collector &results)
{
    std::printf("\nCPU time per operation (median when repeated); allocations per operation\n");
    std::printf("%-30s %12s %12s %7s %15s %8s %7s\n", "benchmark", "library", "floor",
                "ratio", "goal / note", "allocs", "floor");
    // Resident modules leave the floor little besides the reads, so the
    // library's own work weighs more there: its bound is wider. The
    // instruction budgets (bench/instruction_budgets) hold the same work
    // in CI, where times cannot.
    const struct {
        const char *name;
        const char *label;
        const char *goal;
        double bound;
    } transactions[] = {
        {"transaction", "transaction, fresh modules", "<= 1.05", 1.05},
        {"transaction-resident", "transaction, resident modules", "<= 1.10", 1.10}};
    for (const auto &t : transactions) {
        const auto *library = results.find(std::string(t.name) + "/library");
        const auto *floor = results.find(std::string(t.name) + "/floor");
        if (library != nullptr && floor != nullptr) {
            print_row(t.label, library, floor, t.goal,
                      library->cpu_ns <= t.bound * floor->cpu_ns ? "met" : "MISS");
        }
    }
    std::map<int, double> above_floor;
    for (int lines : kChainSizes) {
        const auto *library = results.find("dispatch/library/" + std::to_string(lines));
        const auto *floor = results.find("dispatch/floor/" + std::to_string(lines));
        if (library == nullptr || floor == nullptr) {
            continue;
        }
        above_floor[lines] = library->cpu_ns - floor->cpu_ns;
        // The per-handler goal is judged on the slope below: one handler's
        // row also carries the fixed cost of every call.
        char above[32];
        std::snprintf(above, sizeof above, "+%.0f ns", above_floor[lines]);
        print_row("dispatch, " + std::to_string(lines) + " handler" + (lines == 1 ? "" : "s"),
                  library, floor, above, nullptr);
    }
    if (above_floor.count(1) != 0 && above_floor.count(100) != 0) {
        double slope = (above_floor[100] - above_floor[1]) / 99.0;
        std::printf("dispatch: each handler adds %.1f ns above the floor (1 to 100 handlers; "
                    "goal < 20 ns: %s);\n          fixed cost above the floor %s per call\n",
                    slope, slope < 20.0 ? "met" : "MISS",
                    benchresults::format_time(above_floor[1] - slope).c_str());
    }
    const auto *small = results.find("module-data/" + std::to_string(kDataSizes[0]));
    const auto *large = results.find("module-data/" + std::to_string(kDataSizes[1]));
    if (small != nullptr && large != nullptr) {
        const double growth = large->cpu_ns / small->cpu_ns;
        std::printf("module data: %d items %s, %d items %s: x%.2f for x%d the items "
                    "(goal <= x10: %s)\n",
                    kDataSizes[0], benchresults::format_time(small->cpu_ns).c_str(), kDataSizes[1],
                    benchresults::format_time(large->cpu_ns).c_str(), growth,
                    kDataSizes[1] / kDataSizes[0], growth <= 10.0 ? "met" : "MISS");
    }
}

// --measure=WHAT:COUNT
int measure(const std::string &request)
{
    size_t colon = request.find(':');
    std::string what = request.substr(0, colon);
    long count = colon == std::string::npos ? 100 : std::atol(request.c_str() + colon + 1);
    if (what == "transaction-library") {
        return benchmeasured::run(what, run_library_transaction, count);
    }
    if (what == "transaction-floor") {
        return benchmeasured::run(what, run_floor_transaction, count);
    }
    if (what == "transaction-resident-library" || what == "transaction-resident-floor") {
        if (!fixture->hold_modules()) {
            return 1;
        }
        return benchmeasured::run(what, what.ends_with("library") ? run_library_transaction : run_floor_transaction,
                                  count);
    }
    for (int lines : kChainSizes) {
        if (what == "dispatch-library-" + std::to_string(lines)) {
            DispatchSetup *s = fixture->dispatch(lines);
            return benchmeasured::run(what, [s] { return s->library(); }, count);
        }
        if (what == "dispatch-floor-" + std::to_string(lines)) {
            DispatchSetup *s = fixture->dispatch(lines);
            return benchmeasured::run(what, [s] { return s->floor(); }, count);
        }
    }
    if (what.starts_with("data-")) {
        auto setup = std::make_shared<DataSetup>(std::atoi(what.c_str() + 5));
        return benchmeasured::run(what, [setup] { return setup->transaction(); }, count);
    }
    std::fprintf(stderr, "unknown measurement: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    Fixture shared;
    fixture = &shared;
    if (!same_audit_calls("transaction", run_library_transaction, run_floor_transaction)) {
        return 1;
    }
    if (const char *request = benchmeasured::requested(argc, argv)) {
        return measure(request);
    }

    using benchresults::register_operation;
    register_operation("transaction/library", run_library_transaction, refuse_if_loaded)
        ->Unit(benchmark::kMicrosecond);
    register_operation("transaction/floor", run_floor_transaction, refuse_if_loaded)
        ->Unit(benchmark::kMicrosecond);
    register_operation("transaction-resident/library", run_library_transaction, refuse_unless_held)
        ->Unit(benchmark::kMicrosecond);
    register_operation("transaction-resident/floor", run_floor_transaction, refuse_unless_held)
        ->Unit(benchmark::kMicrosecond);
    for (int lines : kChainSizes) {
        // The handle is started on first use, after the transactions ran;
        // both sides then reach it through the same one indirection.
        auto setup = std::make_shared<DispatchSetup *>(nullptr);
        auto start = [setup, lines]() -> const char * {
            *setup = fixture->dispatch(lines);
            return nullptr;
        };
        register_operation(
            "dispatch/library/" + std::to_string(lines), [setup] { return (*setup)->library(); },
            start);
        register_operation(
            "dispatch/floor/" + std::to_string(lines), [setup] { return (*setup)->floor(); },
            start);
    }

    for (int items : kDataSizes) {
        auto setup = std::make_shared<DataSetup>(items);
        register_operation("module-data/" + std::to_string(items),
                           [setup] { return setup->transaction(); })
            ->Unit(benchmark::kMicrosecond);
    }

    return benchresults::run_all(argc, argv, print_table);
}
