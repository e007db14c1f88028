// Benchmarks of the application interface, through the shared library that
// ships: a whole transaction and one dispatch, each beside its floor.
//
//   bench_pam [Google Benchmark flags]   runs them and prints the table
//   bench_pam --measure=WHAT:COUNT       runs one operation COUNT times
//                                        inside bench_measured, for callgrind
//     WHAT: transaction-library, transaction-floor,
//           dispatch-library-N, dispatch-floor-N (N = 1, 10, 100)
#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audit_noop.h"
#include "bench_stack.h"
#include "floor.h"
#include "measured.h"
#include "results.h"

namespace {

constexpr char kUser[] = "benchuser";
constexpr int kChainSizes[] = {1, 10, 100};

int no_conversation(int, const struct pam_message **, struct pam_response **, void *)
{
    return PAM_CONV_ERR;
}
const struct pam_conv kConversation = {no_conversation, nullptr};

// pam_start_confdir, pam_authenticate, pam_setcred, pam_end.
int library_transaction(const benchstack::Stack &stack)
{
    pam_handle_t *pamh = nullptr;
    int status = pam_start_confdir(stack.service.c_str(), kUser, &kConversation,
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

// Everything one chain size needs: its files, a started handle, the floor's
// plan with its modules kept open and its plain chain.
struct DispatchSetup {
    explicit DispatchSetup(int lines)
        : dir("dispatch-" + std::to_string(lines)),
          stack(benchstack::write_chain_stack(dir, lines)),
          plan(stack, kUser)
    {
    }
    ~DispatchSetup()
    {
        if (pamh != nullptr) {
            pam_end(pamh, PAM_SUCCESS);
        }
        for (void *module : modules) {
            dlclose(module);
        }
    }
    DispatchSetup(const DispatchSetup &) = delete;
    DispatchSetup &operator=(const DispatchSetup &) = delete;

    bool start()
    {
        modules = plan.open_modules();
        return pam_start_confdir(stack.service.c_str(), kUser, &kConversation,
                                 stack.confdir.c_str(), &pamh) == PAM_SUCCESS &&
               !modules.empty() && plan.resolve_authenticate(modules, calls);
    }
    int library() { return pam_authenticate(pamh, 0); }
    int floor() { return plan.dispatch(pamh, calls); }

    benchstack::ConfigDir dir;
    benchstack::Stack stack;
    benchfloor::Plan plan;
    pam_handle_t *pamh = nullptr;
    std::vector<void *> modules;
    std::vector<benchfloor::Call> calls;
};

// The library and its floor must make the same audit calls, or the ratio
// compares different work.
bool same_audit_calls(const char *what, const std::function<int()> &library,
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
        std::fprintf(stderr, "%s: library %d, floor %d: both must succeed\n", what,
                     library_status, floor_status);
        return false;
    }
    if (!(by_library == by_floor) || by_library.sends == 0) {
        std::fprintf(stderr, "%s: audit calls differ: library %ld/%ld/%ld, floor %ld/%ld/%ld\n",
                     what, by_library.opens, by_library.sends, by_library.closes, by_floor.opens,
                     by_floor.sends, by_floor.closes);
        return false;
    }
    return true;
}

void print_row(const char *label, const benchresults::Result *library,
               const benchresults::Result *floor, const char *goal, bool met)
{
    std::printf("%-28s %12s %12s %7.3f %9s %-4s %9.1f %7.1f\n", label,
                benchresults::format_time(library->cpu_ns).c_str(),
                benchresults::format_time(floor->cpu_ns).c_str(), library->cpu_ns / floor->cpu_ns,
                goal, met ? "met" : "MISS", library->allocs, floor->allocs);
}

void print_table(const benchresults::Collector &results)
{
    std::printf("\nCPU time per operation (median when repeated); allocations per operation\n");
    std::printf("%-28s %12s %12s %7s %9s %-4s %9s %7s\n", "benchmark", "library", "floor",
                "ratio", "goal", "", "allocs", "floor");
    const auto *library = results.find("transaction/library");
    const auto *floor = results.find("transaction/floor");
    if (library != nullptr && floor != nullptr) {
        print_row("transaction (10 lines)", library, floor, "<= 1.10",
                  library->cpu_ns <= 1.10 * floor->cpu_ns);
    }
    std::map<int, double> above_floor;
    for (int lines : kChainSizes) {
        library = results.find("dispatch/library/" + std::to_string(lines));
        floor = results.find("dispatch/floor/" + std::to_string(lines));
        if (library == nullptr || floor == nullptr) {
            continue;
        }
        above_floor[lines] = library->cpu_ns - floor->cpu_ns;
        std::string label = "dispatch, " + std::to_string(lines) + " handler" +
                            (lines == 1 ? "" : "s");
        double per_handler = above_floor[lines] / lines;
        char goal[32];
        std::snprintf(goal, sizeof goal, "%.0f ns/h", per_handler);
        print_row(label.c_str(), library, floor, goal, per_handler < 50.0);
    }
    if (above_floor.count(1) != 0 && above_floor.count(100) != 0) {
        double slope = (above_floor[100] - above_floor[1]) / 99.0;
        std::printf("dispatch: each handler adds %.1f ns above the floor (1 to 100 handlers; goal < 50 ns: %s);\n"
                    "          fixed cost above the floor %s per call\n",
                    slope, slope < 50.0 ? "met" : "MISS",
                    benchresults::format_time(above_floor[1] - slope).c_str());
    }
}

// --measure=WHAT:COUNT
int measure(const std::string &spec, const benchstack::Stack &transaction,
            const benchfloor::Plan &transaction_floor,
            std::map<int, std::unique_ptr<DispatchSetup>> &dispatch)
{
    size_t colon = spec.find(':');
    std::string what = spec.substr(0, colon);
    long count = colon == std::string::npos ? 100 : std::atol(spec.c_str() + colon + 1);
    if (what == "transaction-library") {
        return benchmeasured::run(what, [&] { return library_transaction(transaction); }, count);
    }
    if (what == "transaction-floor") {
        return benchmeasured::run(what, [&] { return transaction_floor.transaction(); }, count);
    }
    for (auto &[lines, setup] : dispatch) {
        DispatchSetup *s = setup.get();
        if (what == "dispatch-library-" + std::to_string(lines)) {
            return benchmeasured::run(what, [s] { return s->library(); }, count);
        }
        if (what == "dispatch-floor-" + std::to_string(lines)) {
            return benchmeasured::run(what, [s] { return s->floor(); }, count);
        }
    }
    std::fprintf(stderr, "unknown measurement: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    benchstack::ConfigDir transaction_dir("transaction");
    benchstack::Stack transaction = benchstack::write_transaction_stack(transaction_dir);
    benchfloor::Plan transaction_floor(transaction, kUser);
    if (!same_audit_calls(
            "transaction", [&] { return library_transaction(transaction); },
            [&] { return transaction_floor.transaction(); })) {
        return 1;
    }

    std::map<int, std::unique_ptr<DispatchSetup>> dispatch;
    for (int lines : kChainSizes) {
        auto setup = std::make_unique<DispatchSetup>(lines);
        DispatchSetup *s = setup.get();
        std::string what = "dispatch of " + std::to_string(lines);
        if (!s->start() || !same_audit_calls(what.c_str(), [s] { return s->library(); },
                                             [s] { return s->floor(); })) {
            std::fprintf(stderr, "%s: cannot set up\n", what.c_str());
            return 1;
        }
        dispatch[lines] = std::move(setup);
    }

    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--measure=", 10) == 0) {
            return measure(argv[i] + 10, transaction, transaction_floor, dispatch);
        }
    }

    benchresults::register_operation("transaction/library",
                                     [&] { return library_transaction(transaction); })
        ->Unit(benchmark::kMicrosecond);
    benchresults::register_operation("transaction/floor",
                                     [&] { return transaction_floor.transaction(); })
        ->Unit(benchmark::kMicrosecond);
    for (auto &[lines, setup] : dispatch) {
        DispatchSetup *s = setup.get();
        benchresults::register_operation("dispatch/library/" + std::to_string(lines),
                                         [s] { return s->library(); });
        benchresults::register_operation("dispatch/floor/" + std::to_string(lines),
                                         [s] { return s->floor(); });
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchresults::Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    print_table(results);
    return 0;
}
