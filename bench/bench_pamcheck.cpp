// pamcheck under hostile input: the cost of a module file whose headers
// all name one symbol table, of --lint on a long chain, of --dot on a long
// chain of die lines, and of --who-can-pass over 16 modules. Each case is one whole reading or
// analysis, as the program does it once per service; the fixtures are made
// in code under the build tree.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "show/dot_writer.h"
#include "elf_fixture.h"
#include "read/inspected_stack.h"
#include "check/lint.h"
#include "walk/simulate.h"
#include "walk/stand_in_walk.h"

namespace {

std::string bench_dir()
{
    std::string dir = std::string(PAM_BENCH_TMP_DIR) + "/pamcheck";
    mkdir(PAM_BENCH_TMP_DIR, 0755);
    mkdir(dir.c_str(), 0755);
    return dir;
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

// A module file with 65,000 headers naming one table of 1,000 functions
// (sections, about 4 MB), or 60,000 dynamic segments of 4,000 entries each
// (segments, about 3.4 MB); neither defines what the line looks up last.
std::string hostile_module(bool by_segments)
{
    std::string path = bench_dir() + (by_segments ? "/hostile-segments.so" : "/hostile-sections.so");
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        elf_fixture::Shape shape;
        shape.by_segments = by_segments;
        shape.table_headers = by_segments ? 60000 : 65000;
        shape.dynamic_entries = 4000;
        shape.filler_symbols = 1000;
        shape.functions = {"pam_sm_authenticate"};
        elf_fixture::write_file(path, elf_fixture::module_bytes(shape));
    }
    return path;
}

int check(const std::string &confdir, const char *service)
{
    CheckSettings settings{confdir.c_str(), nullptr, false};
    InspectedStack stack;
    return stack.load(service, settings);
}

// A service of 1 or 10 auth lines naming the hostile module (each line asks
// for two entry functions; the library asks once per module and service).
void BM_HostileModuleLines(benchmark::State &state)
{
    bool by_segments = state.range(0) != 0;
    std::string module = hostile_module(by_segments);
    std::string confdir = bench_dir() + "/hostile-conf";
    mkdir(confdir.c_str(), 0755);
    std::string text;
    for (int64_t i = 0; i < state.range(1); ++i) {
        text += "auth optional " + module + "\n";
    }
    write_text(confdir + "/svc", text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(check(confdir, "svc"));
    }
}
BENCHMARK(BM_HostileModuleLines)
    ->ArgNames({"segments", "lines"})
    ->Args({0, 1})
    ->Args({0, 10})
    ->Args({1, 1})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

std::string plain_module(const std::string &name)
{
    std::string path = bench_dir() + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        elf_fixture::write_plain_module(path);
    }
    return path;
}

// Controls in turn, a jump among them, so that walks branch at every line.
const char *kControls[] = {"required", "sufficient", "optional", "[success=1 default=ignore]",
                           "requisite", "[success=ok new_authtok_reqd=ok default=bad]"};

void BM_LintLongChain(benchmark::State &state)
{
    std::string module = plain_module("plain.so");
    std::string confdir = bench_dir() + "/chain-" + std::to_string(state.range(0));
    mkdir(confdir.c_str(), 0755);
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += std::string("auth ") + kControls[i % 6] + " " + module + "\n";
    }
    write_text(confdir + "/svc", text);
    CheckSettings settings{confdir.c_str(), nullptr, false};
    for (auto _ : state) {
        InspectedStack stack;
        stack.load("svc", settings);
        StandInWalk walk(stack);
        Problems problems;
        Text notes;
        lint_service(stack, walk, problems, notes);
        benchmark::DoNotOptimize(problems.all().size());
    }
}
BENCHMARK(BM_LintLongChain)->ArgName("lines")->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// --dot of a chain of `auth [default=die]` lines, every one of which ends
// the walk: the reading and the drawing, as the program does them.
void BM_DotDieChain(benchmark::State &state)
{
    std::string module = plain_module("plain.so");
    std::string confdir = bench_dir() + "/die-" + std::to_string(state.range(0));
    mkdir(confdir.c_str(), 0755);
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += "auth [default=die] " + module + "\n";
    }
    write_text(confdir + "/svc", text);
    CheckSettings settings{confdir.c_str(), nullptr, false};
    for (auto _ : state) {
        InspectedStack stack;
        stack.load("svc", settings);
        LineMarks marks;
        marks.seal();
        Text graph;
        DotDrawing drawing(graph);
        drawing.service(stack, nullptr, marks);
        drawing.finish();
        benchmark::DoNotOptimize(graph.size());
    }
}
BENCHMARK(BM_DotDieChain)->ArgName("lines")->Arg(20000)->Arg(40000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// 16 modules, each named on `per_module` lines: 2^16 walks of the chain.
void BM_WhoCanPass16(benchmark::State &state)
{
    std::string confdir = bench_dir() + "/policy-" + std::to_string(state.range(0));
    mkdir(confdir.c_str(), 0755);
    std::string text;
    for (int64_t line = 0; line < state.range(0); ++line) {
        for (int m = 0; m < 16; ++m) {
            std::string name = "m";
            name += std::to_string(m);
            name += ".so";
            std::string module = plain_module(name);
            text += std::string("auth ") + (m % 2 == 0 ? "required " : "sufficient ") + module + "\n";
        }
    }
    write_text(confdir + "/svc", text);
    CheckSettings settings{confdir.c_str(), nullptr, false};
    for (auto _ : state) {
        InspectedStack stack;
        stack.load("svc", settings);
        StandInWalk walk(stack);
        List<const char *> modules;
        List<unsigned> minimal;
        benchmark::DoNotOptimize(find_policy(stack, walk, 1, modules, minimal));
    }
}
BENCHMARK(BM_WhoCanPass16)->ArgName("lines_per_module")->Arg(1)->Arg(8)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
