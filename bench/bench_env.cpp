// Environment list scale: filling a handle's list with 10, 100 and 1,000
// new variables through pam_putenv, and looking one up at each size. Per
// variable, filling should cost about the same at every size; what it
// grows by beyond that is the name search, which would decide whether the
// names need an index. Linked with the library's static build (the handle
// is built by hand, as the list lives inside it).

#include <benchmark/benchmark.h>

#include <security/pam_modules.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "record/pam_handle.h"
#include "stores/pam_stores.h"

namespace {

std::vector<std::string> variables(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back("VARIABLE_" + std::to_string(i) + "=value-" + std::to_string(i));
    }
    return out;
}

struct BareHandle {
    pam_handle_t *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    BareHandle() { pamh->caller = CALLER_APPLICATION; }
    ~BareHandle()
    {
        _pam_release_env(pamh);
        std::free(pamh);
    }
    BareHandle(const BareHandle &) = delete;
    BareHandle &operator=(const BareHandle &) = delete;
};

void fill(benchmark::State &state)
{
    const auto vars = variables(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BareHandle h;
        if (_pam_make_env(h.pamh) != PAM_SUCCESS) {
            state.SkipWithError("no list");
            return;
        }
        for (const std::string &v : vars) {
            benchmark::DoNotOptimize(pam_putenv(h.pamh, v.c_str()));
        }
    }
    // Variables per second: equal across sizes when filling is linear.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(vars.size()));
}

// The oldest variable: the search runs from the newest, so this is the
// longest walk at each size.
void lookup_oldest(benchmark::State &state)
{
    const auto vars = variables(static_cast<int>(state.range(0)));
    BareHandle h;
    if (_pam_make_env(h.pamh) != PAM_SUCCESS) {
        state.SkipWithError("no list");
        return;
    }
    for (const std::string &v : vars) {
        pam_putenv(h.pamh, v.c_str());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pam_getenv(h.pamh, "VARIABLE_0"));
    }
}

BENCHMARK(fill)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(lookup_oldest)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
