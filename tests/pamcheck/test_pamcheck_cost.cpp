// pamcheck's cost under hostile input, held by counts rather than times
// (bench_pamcheck measures the times): a module file whose headers all
// name one table, the same module on many lines and services, and long
// chains walked path by path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "walk/chain_moves.h"
#include "show/dot_writer.h"
#include "elf_fixture.h"
#include "read/inspected_stack.h"
#include "read/library_binding.h"
#include "walk/path_analysis.h"
#include "walk/simulate.h"
#include "walk/stand_in_walk.h"
#include "sysroot.h"

namespace {

const std::vector<std::string> kEntryFunctions = {
    "pam_sm_authenticate", "pam_sm_setcred",       "pam_sm_acct_mgmt",
    "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok"};

struct HostileShape {
    const char *name;
    bool by_segments;
};

class HostileModuleFile : public ::testing::TestWithParam<HostileShape> {};

// Thousands of headers naming the same table used to send the check over
// that table once per header, for every entry function it looked up.
TEST_P(HostileModuleFile, ThousandsOfTableHeadersNoLongerRereadTheTable)
{
    sysroot::TempDir dir;
    elf_fixture::Shape shape;
    shape.by_segments = GetParam().by_segments;
    shape.table_headers = 4000;
    shape.dynamic_entries = 200;
    shape.filler_symbols = 300;
    shape.functions = {"pam_sm_authenticate", "pam_sm_chauthtok"};
    std::string path = dir.path() + "/hostile.so";
    elf_fixture::write_file(path, elf_fixture::module_bytes(shape));

    ModuleFile file;
    Text reason;
    ASSERT_TRUE(file.open(path.c_str(), ModuleTarget::host(), reason)) << reason.c_str();
    for (const std::string &entry : kEntryFunctions) {
        bool defined = entry == "pam_sm_authenticate" || entry == "pam_sm_chauthtok";
        EXPECT_EQ(file.exports(entry.c_str()), defined) << entry;
    }
    // One reading of the table (and of one dynamic segment), whatever the
    // number of headers and of questions.
    size_t table = 1 + shape.filler_symbols + shape.functions.size();
    size_t dynamic = shape.by_segments ? shape.dynamic_entries + 1 : 0;
    EXPECT_LE(file.entries_examined(), table + dynamic);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileModuleFile,
                         ::testing::Values(HostileShape{"sections", false},
                                           HostileShape{"segments", true}),
                         [](const auto &shape) { return std::string(shape.param.name); });

// A name table without a final zero byte, named by every entry, used to be
// searched for the zero from each entry's name on: work of the table's
// size per entry. The work is now the entries plus the table once.
TEST(ModuleFileReading, NamesIntoAnUnterminatedTableCostTheTableOnce)
{
    struct Case {
        const char *name;
        size_t references;
        size_t needed;
    };
    for (const Case &c : {Case{"undefined references", 20000, 0}, Case{"needed libraries", 0, 20000},
                          Case{"both", 20000, 20000}}) {
        elf_fixture::Shape shape;
        shape.functions = {"pam_sm_authenticate"};
        shape.unterminated_tail = 1 << 20;
        shape.references_into_tail = c.references;
        shape.needed_into_tail = c.needed;
        std::string bytes = elf_fixture::module_bytes(shape);
        Text reason;
        size_t examined = 0;
        const bool binds = module_binds(
            {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, reason, &examined);
        // The tail names nothing: no needed library may define the missing function.
        EXPECT_FALSE(binds) << c.name;
        EXPECT_NE(std::string(reason.c_str()).find("pam_nobody_provides_this"), std::string::npos)
            << c.name;
        const size_t entries = c.references + c.needed + 16;
        EXPECT_LE(examined, 2 * shape.unterminated_tail + entries) << c.name;
    }
}

TEST(ModuleFileReading, EachModuleFileIsReadOncePerRunHoweverManyLinesAndServicesNameIt)
{
    sysroot::TempDir dir;
    std::string one = dir.path() + "/one.so";
    std::string two = dir.path() + "/two.so";
    elf_fixture::write_plain_module(one);
    elf_fixture::write_plain_module(two);
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "auth optional " + one + "\naccount required " + two + "\n";
    }
    dir.write("first", text);
    dir.write("second", text);

    ModuleFiles files;
    CheckSettings settings{dir.path().c_str(), nullptr, false, &files};
    for (const char *service : {"first", "second"}) {
        InspectedStack stack;
        ASSERT_EQ(stack.load(service, settings), PAM_SUCCESS);
        for (const HandlerInfo &info : stack.handlers()) {
            EXPECT_TRUE(info.has_function) << service;
        }
    }
    EXPECT_EQ(files.files_read(), 2u);
}

// Controls in turn, jumps among them, so that walks branch at every line.
std::string long_chain(const std::string &module, size_t lines)
{
    static const char *const kControls[] = {
        "required", "sufficient", "optional", "[success=1 default=ignore]", "requisite",
        "[success=ok new_authtok_reqd=ok default=bad]"};
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        text += std::string("auth ") + kControls[i % 6] + " " + module + "\n";
    }
    return text;
}

// Each step of the analysis used to look over the whole walk so far and
// over the chain to find the handler being called: a 2,000-line chain took
// minutes. Each walk now looks at each of its steps and handlers a bounded
// number of times.
TEST(PathAnalysisCost, LongChainCostsLinearWorkPerWalk)
{
    sysroot::TempDir dir;
    std::string module = dir.path() + "/plain.so";
    elf_fixture::write_plain_module(module);
    constexpr size_t kLines = 600;
    dir.write("svc", long_chain(module, kLines));

    CheckSettings settings{dir.path().c_str(), nullptr, false};
    InspectedStack stack;
    ASSERT_EQ(stack.load("svc", settings), PAM_SUCCESS);
    StandInWalk walk(stack);
    PathFacts facts;
    analyse_paths(stack, walk, 1, facts);

    EXPECT_TRUE(facts.complete);
    EXPECT_TRUE(facts.any_grant);
    EXPECT_TRUE(facts.never_run.empty());
    EXPECT_GT(facts.paths, kLines);  // every line branches somewhere
    EXPECT_LE(facts.steps_examined, 2 * facts.steps);
    EXPECT_LE(walk.handlers_examined(), facts.paths * kLines);
}

// 20,000 lines that each jump over the next on success took over a minute:
// every walk went from the start of the chain to its end. Each walk now
// goes on from the line where it parts from the one before, and ends where
// it meets a state already walked: the steps of all walks stay within a
// few per line.
TEST(PathAnalysisCost, WalksGoOnFromWhereTheyPartNotFromTheStart)
{
    sysroot::TempDir dir;
    std::string module = dir.path() + "/plain.so";
    elf_fixture::write_plain_module(module);
    struct Case {
        const char *name;
        const char *line;
    };
    constexpr size_t kLines = 20000;
    for (const Case &c : {Case{"jumps", "auth [success=1 default=ignore] "},
                          Case{"dies", "auth [default=die] "},
                          Case{"mixed", "auth requisite "}}) {
        std::string text;
        for (size_t i = 0; i < kLines; ++i) {
            text += std::string(c.line) + module + "\n";
        }
        dir.write("svc", text);
        CheckSettings settings{dir.path().c_str(), nullptr, false};
        InspectedStack stack;
        ASSERT_EQ(stack.load("svc", settings), PAM_SUCCESS) << c.name;
        StandInWalk walk(stack);
        PathFacts facts;
        analyse_paths(stack, walk, 1, facts);
        EXPECT_TRUE(facts.complete) << c.name;
        // A few walks per line and result class (three classes here), each
        // a few steps: quadratic work would be some 10^8.
        EXPECT_LE(facts.steps, 16 * kLines) << c.name;
        EXPECT_LE(facts.paths, 16 * kLines) << c.name;
        EXPECT_LE(walk.handlers_examined(), 32 * kLines) << c.name;
    }
}

// The moves of every line of a chain (what --dot draws) used to be worked
// out per result, each done and die walking to the level's end: work of
// the chain's length per line. Now a few steps per line, however the
// levels nest.
TEST(ChainMovesCost, EveryLinesMovesTakeLinearWorkTogether)
{
    sysroot::TempDir dir;
    std::string module = dir.path() + "/plain.so";
    elf_fixture::write_plain_module(module);
    constexpr size_t kLines = 20000;
    std::string text;
    for (size_t i = 0; i < kLines; ++i) {
        text += "auth [default=die] " + module + "\n";
    }
    // A substack of the same lines, then lines after it at the top level.
    text += "auth substack deep\n";
    std::string deep;
    for (size_t i = 0; i < kLines; ++i) {
        deep += "auth [success=done default=2] " + module + "\n";
    }
    dir.write("svc", text + "auth required " + module + "\n");
    dir.write("deep", deep);
    CheckSettings settings{dir.path().c_str(), nullptr, false};
    InspectedStack stack;
    ASSERT_EQ(stack.load("svc", settings), PAM_SUCCESS);
    const handler *chain = stack.chain(1);
    ChainMoves moves(chain);
    List<Move> out;
    size_t handlers = 0;
    for (const handler *h = chain; h != nullptr; h = h->next, ++handlers) {
        moves.from(h, out);
        ASSERT_FALSE(out.empty());
    }
    EXPECT_EQ(handlers, 2 * kLines + 2);
    EXPECT_LE(moves.steps(), 8 * handlers);
}

// Drawing a chain counted positions from its start for every node and edge
// it drew, and walked every done and die to the chain's end: 20,000 lines
// of `auth [default=die]` took 13.5 s. Each line is now visited a bounded
// number of times, whatever its moves.
TEST(DotCost, LongChainsDrawInWorkLinearInTheirLines)
{
    sysroot::TempDir dir;
    std::string module = dir.path() + "/plain.so";
    elf_fixture::write_plain_module(module);
    constexpr size_t kLines = 3000;
    const char *controls[] = {"[default=die]", "[success=done default=ignore]",
                              "[success=1 new_authtok_reqd=reset default=bad]", "required"};
    std::string text;
    for (size_t i = 0; i < kLines; ++i) {
        text += std::string("auth ") + controls[i % 4] + " " + module + "\n";
    }
    dir.write("svc", text);
    CheckSettings settings{dir.path().c_str(), nullptr, false};
    InspectedStack stack;
    ASSERT_EQ(stack.load("svc", settings), PAM_SUCCESS);
    LineMarks marks;
    marks.seal();
    Text graph;
    DotDrawing drawing(graph);
    drawing.service(stack, operation_named("auth"), marks);
    drawing.finish();
    // Every line is drawn, with its edges.
    std::string drawn = graph.c_str();
    EXPECT_NE(drawn.find("\"s0_auth_" + std::to_string(kLines - 1) + "\" [label="), std::string::npos);
    EXPECT_NE(drawn.find("\"s0_auth_0\" -> \"s0_auth_denied\" [label=\"die\""), std::string::npos);
    // Counting positions, writing nodes and edges, and the walker's moves:
    // a few visits per line (counting from the start would be millions).
    EXPECT_GE(drawing.steps(), 3 * kLines) << drawing.steps();
    EXPECT_LE(drawing.steps(), 8 * kLines) << drawing.steps();
}

// Sixteen modules, all required: only every one of them succeeding passes.
TEST(PathAnalysisCost, WhoCanPassTriesEveryCombinationOfSixteenModules)
{
    sysroot::TempDir dir;
    std::string text;
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (int m = 0; m < 16; ++m) {
            std::string module = dir.path() + "/m" + std::to_string(m) + ".so";
            if (repeat == 0) {
                elf_fixture::write_plain_module(module);
            }
            text += "auth required " + module + "\n";
        }
    }
    dir.write("svc", text);
    CheckSettings settings{dir.path().c_str(), nullptr, false};
    InspectedStack stack;
    ASSERT_EQ(stack.load("svc", settings), PAM_SUCCESS);
    StandInWalk walk(stack);
    List<const char *> modules;
    List<unsigned> minimal;
    ASSERT_TRUE(find_policy(stack, walk, 1, modules, minimal));
    EXPECT_EQ(modules.size(), 16u);
    ASSERT_EQ(minimal.size(), 1u);
    EXPECT_EQ(minimal[0], 0xffffu);
    // 65,536 walks of 32 lines: each finds its handlers in one pass.
    EXPECT_LE(walk.handlers_examined(), size_t{65536} * 32);
}

}  // namespace
