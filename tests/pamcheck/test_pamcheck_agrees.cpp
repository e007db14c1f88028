// pamcheck's simulation and policy against real dispatch: for every stack of
// a set (substacks, includes, jumps, resets, a broken jump, the default
// service) and every combination of module results, a real transaction with
// the scriptable test module and pamcheck's stand-in walk of the same files
// give the same result and the same grantors, exactly. Over stacks made at
// random, the same for a sample of combinations, and every edge --dot draws
// leads where the library's walker goes for that result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "show/dot_writer.h"
#include "read/inspected_stack.h"
#include "config/pam_result_tokens.h"
#include "dispatch/pam_dispatch_walk.h"
#include "walk/path_analysis.h"
#include "walk/simulate.h"
#include "walk/stand_in_walk.h"
#include "scripted_conversation.h"
#include "sysroot.h"

namespace {

// A stack: files of a configuration directory, in which each module line
// names one of pam_a ... pam_e followed by the word CODE_<letter>, which
// the test replaces by the scripted result of that module.
struct StackCase {
    // Used only in failure messages.
    const char *name;
    // The service both sides are asked for; its chain may still come from the file "other".
    const char *service;
    std::map<std::string, std::string> files;
    // Has to cover every letter used in `files`, since write_stack leaves the CODE_ markers of
    // higher letters in place. At most 5, the number of links SetUp makes.
    int modules;  // pam_a ... how many
};

const std::vector<StackCase> &stack_cases()
{
    // Each case aims at one feature of the walk. In broken_jump, for example, pam_a's success
    // skips three lines though only two follow, and pam_absent.so in the first case is not among
    // the modules SetUp links. Within one auth chain a letter stands on one line only, which lets
    // the tests below identify a line by its module name.
    static const std::vector<StackCase> cases = {
        {"required_sufficient_then_lines_that_cannot_run", "svc",
         {{"svc", "auth required pam_a.so CODE_a\n"
                  "auth sufficient pam_b.so CODE_b\n"
                  "auth required pam_c.so CODE_c\n"
                  "auth [module_unknown=ignore default=bad] pam_absent.so\n"
                  "auth [perm_denied=ignore default=bad]\n"}},
         3},
        {"jump_over_checks", "svc",
         {{"svc", "auth [success=2 default=ignore] pam_a.so CODE_a\n"
                  "auth requisite pam_b.so CODE_b\n"
                  "auth required pam_c.so CODE_c\n"
                  "auth optional pam_d.so CODE_d\n"}},
         4},
        {"substack_done_die", "svc",
         {{"svc", "auth required pam_a.so CODE_a\n"
                  "auth substack sub\n"
                  "auth required pam_d.so CODE_d\n"},
          {"sub", "auth sufficient pam_b.so CODE_b\n"
                  "auth [success=done default=die] pam_c.so CODE_c\n"}},
         4},
        {"jump_over_substack_and_reset", "svc",
         {{"svc", "auth [success=1 default=ignore] pam_a.so CODE_a\n"
                  "auth substack sub\n"
                  "auth optional pam_d.so CODE_d\n"
                  "auth [success=ok auth_err=reset default=bad] pam_e.so CODE_e\n"},
          {"sub", "auth required pam_b.so CODE_b\n"
                  "auth requisite pam_c.so CODE_c\n"}},
         5},
        {"include_and_done", "svc",
         {{"svc", "auth include common\n"
                  "auth [success=done new_authtok_reqd=done default=bad] pam_c.so CODE_c\n"
                  "auth required pam_d.so CODE_d\n"},
          {"common", "auth requisite pam_a.so CODE_a\n"
                     "auth sufficient pam_b.so CODE_b\n"}},
         4},
        {"broken_jump", "svc",
         {{"svc", "auth [success=3 default=ignore] pam_a.so CODE_a\n"
                  "auth required pam_b.so CODE_b\n"
                  "auth optional pam_c.so CODE_c\n"}},
         3},
        {"jump_inside_substack", "svc",
         {{"svc", "auth substack sub\n"
                  "auth required pam_c.so CODE_c\n"},
          {"sub", "auth [success=1 default=ignore] pam_a.so CODE_a\n"
                  "auth required pam_b.so CODE_b\n"
                  "auth [default=1] pam_d.so CODE_d\n"}},
         4},
        {"nothing_after_done", "svc",
         {{"svc", "auth [default=done] pam_a.so CODE_a\n"
                  "auth required pam_b.so CODE_b\n"}},
         2},
        {"nothing_after_die_in_substack", "svc",
         {{"svc", "auth substack sub\n"
                  "auth required pam_c.so CODE_c\n"},
          {"sub", "auth [default=die] pam_a.so CODE_a\n"
                  "auth required pam_b.so CODE_b\n"}},
         3},
        {"falls_back_to_other", "svc",
         {{"svc", "account required pam_a.so CODE_a\n"},
          {"other", "auth requisite pam_a.so CODE_a\n"
                    "auth optional pam_b.so CODE_b\n"
                    "auth [ignore=ignore success=ok default=die] pam_c.so CODE_c\n"}},
         3},
    };
    return cases;
}

// The results every combination is made of; the path analysis also sees
// the two that the stacks' controls name besides (kAnalysisCodes).
constexpr const char *kCodes[] = {"success", "auth_err", "ignore", "new_authtok_reqd",
                                  "perm_denied"};
// The dispatch test uses the first three codes, because combinations grow as a power of the module
// count: five modules already take 3^5 = 243 transactions. The order of kCodes matters too, as the
// policy test uses index 0 as success and 1 as auth_err.
constexpr size_t kDispatchCodes = 3;
constexpr size_t kAnalysisCodes = 5;

// Gives pam_a for 0 up to pam_e for 4. Later code relies on the form: five characters, with the
// letter at index 4.
std::string module_name(int i) { return std::string("pam_") + static_cast<char>('a' + i); }

// Writes the stack with each module's code (an index into kCodes).
void write_stack(const StackCase &c, const std::vector<int> &codes, const std::string &confdir,
                 const std::string &module_dir)
{
    for (const auto &[file, text] : c.files) {
        // Starts from the case's own text each time, so the CODE_ markers are there again for the
        // next combination. With code 1 for pam_b, "auth required pam_b.so CODE_b" ends up as the
        // absolute path of pam_b.so followed by "default=auth_err name=pam_b".
        std::string out = text;
        for (int i = 0; i < c.modules; ++i) {
            std::string marker = std::string("CODE_") + static_cast<char>('a' + i);
            std::string script = std::string("default=") + kCodes[codes[static_cast<size_t>(i)]] +
                                 " name=" + module_name(i);
            // Searching from the start each time still ends, because the inserted script never
            // contains a marker.
            for (size_t at; (at = out.find(marker)) != std::string::npos;) {
                out.replace(at, marker.size(), script);
            }
            // The lines name bare files, while the links lie in the test's own directory, so each
            // name is made absolute. The search includes the leading space: in the finished path a
            // slash stands before the name, so it is not matched again, and neither is the "name="
            // argument.
            std::string plain = module_name(i) + ".so";
            std::string absolute = module_dir + "/" + plain;
            for (size_t at = 0; (at = out.find(" " + plain, at)) != std::string::npos;
                 at += absolute.size()) {
                out.replace(at + 1, plain.size(), absolute);
            }
        }
        sysroot::write_file(confdir + "/" + file, out);
    }
}

// What the two sides are compared on. Each side builds its own handler objects, so grantors are
// kept as positions rather than pointers.
struct Outcome {
    int result;
    std::vector<int> grantors;  // positions in the walked chain
};

std::vector<int> grantor_positions(const handler *chain)
{
    std::vector<int> positions;
    // Counts every line of the chain, marked or not: with the first and third of three lines
    // marked, the answer is {0, 2}. A null chain gives an empty list.
    int at = 0;
    for (const handler *h = chain; h != nullptr; h = h->next, ++at) {
        if (h->grantor != 0) {
            positions.push_back(at);
        }
    }
    return positions;
}

const handler *walked_chain(pam_handle_t *pamh, int choice)
{
    const chain_set &own = pamh->service_table.conf;
    const chain_set &other = pamh->service_table.other;
    // Any choice other than CHOICE_AUTHENTICATE is taken as set credentials, so only these two may
    // be passed.
    const handler *mine = choice == CHOICE_AUTHENTICATE ? own.authenticate : own.setcred;
    // The default service steps in for each choice separately, when the service's own chain is
    // null. The falls_back_to_other case depends on this, as its "svc" file has just an account
    // line.
    return mine != nullptr ? mine
                           : (choice == CHOICE_AUTHENTICATE ? other.authenticate : other.setcred);
}

// A real transaction: authenticate, then set credentials.
std::pair<Outcome, Outcome> real_dispatch(const char *service, const std::string &confdir)
{
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    pam_handle_t *pamh = nullptr;
    EXPECT_EQ(pam_start_confdir(service, "someone", &conv, confdir.c_str(), &pamh), PAM_SUCCESS);
    Outcome auth{pam_authenticate(pamh, 0), {}};
    auth.grantors = grantor_positions(walked_chain(pamh, CHOICE_AUTHENTICATE));
    Outcome cred{pam_setcred(pamh, PAM_ESTABLISH_CRED), {}};
    cred.grantors = grantor_positions(walked_chain(pamh, CHOICE_SETCRED));
    pam_end(pamh, auth.result);
    return {auth, cred};
}

// Works on the files write_stack left in `confdir`, but takes each module's result from a script
// text. Codes {0, 1} give "pam_a=success,pam_b=auth_err,", with the trailing comma.
std::pair<Outcome, Outcome> simulated(const StackCase &c, const std::vector<int> &codes,
                                      const std::string &confdir)
{
    std::string script;
    for (int i = 0; i < c.modules; ++i) {
        script += module_name(i) + "=" + kCodes[codes[static_cast<size_t>(i)]] + ",";
    }
    SimulationScript parsed;
    Text reason;
    EXPECT_TRUE(parsed.parse(script.c_str(), reason)) << reason.c_str();
    InspectedStack stack;
    CheckSettings settings{confdir.c_str(), nullptr, false};
    stack.load(c.service, settings);
    StandInWalk walk(stack);
    // The walk calls back through a plain function and a context pointer, so this local type
    // carries the stack and the script across. It keeps only pointers; both objects must live
    // until the last run is over.
    struct Picker {
        const InspectedStack *stack;
        const SimulationScript *script;
        static int pick(void *context, const handler *h)
        {
            auto *self = static_cast<Picker *>(context);
            return self->script->code_for(*self->stack, h);
        }
    } picker{&stack, &parsed};
    // One result object goes through both runs, authenticate first, in the order real_dispatch
    // makes its calls.
    WalkResult result;
    Outcome auth{walk.run(CHOICE_AUTHENTICATE, Picker::pick, &picker, result), {}};
    auth.grantors = grantor_positions(stack.chain(CHOICE_AUTHENTICATE));
    Outcome cred{walk.run(CHOICE_SETCRED, Picker::pick, &picker, result), {}};
    cred.grantors = grantor_positions(stack.chain(CHOICE_SETCRED));
    return {auth, cred};
}

// Every combination of codes for `count` modules, as an odometer.
bool next_combination(std::vector<int> &codes, size_t alphabet)
{
    // The first position turns fastest. With an alphabet of 3, {2, 0} overflows at the first
    // place, which returns to 0, and carries to give {0, 1}. After {2, 2} every place has wrapped,
    // so the vector is all zeros again and the answer is false.
    for (int &code : codes) {
        if (static_cast<size_t>(++code) < alphabet) {
            return true;
        }
        code = 0;
    }
    return false;
}

class PamcheckAgrees : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 5; ++i) {
            std::string link = modules_.path() + "/" + module_name(i) + ".so";
            ASSERT_EQ(symlink((sysroot::module_dir() + "/pam_script.so").c_str(), link.c_str()), 0);
        }
    }
    // Writes stack `c` with the modules' `codes` into `confdir`, runs it
    // through real dispatch and through the simulation, and holds their
    // results and grantors equal; `label` and the codes name a failure.
    void simulation_agrees(const StackCase &c, const std::vector<int> &codes,
                           const sysroot::TempDir &confdir, std::string label)
    {
        write_stack(c, codes, confdir.path(), modules_.path());
        auto [real_auth, real_cred] = real_dispatch(c.service, confdir.path());
        auto [sim_auth, sim_cred] = simulated(c, codes, confdir.path());
        for (int code : codes) {
            label += std::string(" ") + kCodes[code];
        }
        ASSERT_EQ(sim_auth.result, real_auth.result) << label << " (authenticate)";
        ASSERT_EQ(sim_auth.grantors, real_auth.grantors) << label << " (authenticate)";
        ASSERT_EQ(sim_cred.result, real_cred.result) << label << " (set credentials)";
        ASSERT_EQ(sim_cred.grantors, real_cred.grantors) << label << " (set credentials)";
    }

    sysroot::TempDir modules_;
};

TEST_F(PamcheckAgrees, SimulationGivesTheResultAndGrantorsOfRealDispatch)
{
    for (const StackCase &c : stack_cases()) {
        sysroot::TempDir confdir;
        std::vector<int> codes(static_cast<size_t>(c.modules), 0);
        int combinations = 0;
        do {
            ASSERT_NO_FATAL_FAILURE(
                simulation_agrees(c, codes, confdir, std::string(c.name) + " codes"));
            ++combinations;
        } while (next_combination(codes, kDispatchCodes));
        EXPECT_GT(combinations, 1) << c.name;
    }
}

// Minimal granting sets, from a grant table indexed by success masks.
std::vector<unsigned> minimal_sets(const std::vector<bool> &grants)
{
    std::vector<unsigned> minimal;
    for (unsigned mask = 0; mask < grants.size(); ++mask) {
        bool smaller = false;
        for (unsigned other = 0; other < grants.size(); ++other) {
            // `other` is a proper subset of `mask` when it has no bit outside it and differs from
            // it. If masks 1 and 3 both grant, 3 is dropped because 1 lies within it; if 0 grants,
            // it is the only minimal set.
            smaller = smaller || (grants[other] && (other & mask) == other && other != mask);
        }
        if (grants[mask] && !smaller) {
            // Masks are added in ascending order, and the caller's comparison depends on that
            // order.
            minimal.push_back(mask);
        }
    }
    return minimal;
}

TEST_F(PamcheckAgrees, WhoCanPassNamesTheSetsRealDispatchGrants)
{
    for (const StackCase &c : stack_cases()) {
        for (int choice : {CHOICE_AUTHENTICATE, CHOICE_SETCRED}) {
            sysroot::TempDir confdir;
            std::vector<int> codes(static_cast<size_t>(c.modules), 0);
            // The files have to exist before load reads them; the codes are all 0 at this point.
            write_stack(c, codes, confdir.path(), modules_.path());
            InspectedStack stack;
            CheckSettings settings{confdir.path().c_str(), nullptr, false};
            stack.load(c.service, settings);
            StandInWalk walk(stack);
            List<const char *> modules;
            List<unsigned> minimal;
            // Also fills `modules`, whose order gives the bits their meaning: bit i of a mask
            // stands for modules[i].
            ASSERT_TRUE(find_policy(stack, walk, choice, modules, minimal)) << c.name;

            // The same combinations through real transactions, over pamcheck's
            // order of the modules.
            std::vector<bool> grants(size_t{1} << modules.size());
            for (unsigned mask = 0; mask < grants.size(); ++mask) {
                for (size_t i = 0; i < modules.size(); ++i) {
                    // Bits follow pamcheck's order but codes follow the letters, so the letter is
                    // read from the name. If the list were pam_b, pam_a, mask 1 would mean that
                    // pam_b succeeds and pam_a fails, giving codes {1, 0}.
                    int letter = modules[i][4] - 'a';
                    // 0 and 1 are indexes into kCodes, success and auth_err. A scripted module
                    // that is not in the list keeps code 0.
                    codes[static_cast<size_t>(letter)] = (mask & (1u << i)) != 0 ? 0 : 1;
                }
                // A separate directory leaves the files behind `stack` as they were when loaded.
                sysroot::TempDir real_dir;
                write_stack(c, codes, real_dir.path(), modules_.path());
                auto [auth, cred] = real_dispatch(c.service, real_dir.path());
                // Both steps run in every transaction, but only the one under test decides whether
                // the mask grants.
                grants[mask] = (choice == CHOICE_AUTHENTICATE ? auth : cred).result == PAM_SUCCESS;
            }
            std::vector<unsigned> expected = minimal_sets(grants);
            std::vector<unsigned> found(minimal.begin(), minimal.end());
            EXPECT_EQ(found, expected) << c.name << " choice " << choice;
        }
    }
}

}  // namespace

namespace {

// The module lines pam_script recorded as called during authentication.
std::set<std::string> called_modules(pam_handle_t *pamh)
{
    std::set<std::string> names;
    const char *calls = pam_getenv(pamh, "PAM_SCRIPT_CALLS");
    // An unset variable is read as no calls at all and gives an empty set.
    std::string text = calls != nullptr ? calls : "";
    std::stringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        // The name is the part before the first colon; a module that was called more than once
        // appears once in the set.
        std::string name = entry.substr(0, entry.find(':'));
        if (entry.find(":auth:") != std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

TEST_F(PamcheckAgrees, PathAnalysisFindsTheLinesAndGrantsOfEveryRealWalk)
{
    for (const StackCase &c : stack_cases()) {
        if (c.modules > 4) {
            continue;  // 5^5 real transactions: too slow for the emulated and valgrind runs
        }
        sysroot::TempDir confdir;
        std::vector<int> codes(static_cast<size_t>(c.modules), 0);
        std::set<std::string> ever_called;
        bool ever_granted = false;
        do {
            write_stack(c, codes, confdir.path(), modules_.path());
            pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
            pam_handle_t *pamh = nullptr;
            ASSERT_EQ(pam_start_confdir(c.service, "someone", &conv, confdir.path().c_str(), &pamh),
                      PAM_SUCCESS);
            // Every combination authenticates, also after one has granted.
            int result = pam_authenticate(pamh, 0);
            ever_granted = ever_granted || result == PAM_SUCCESS;
            for (const std::string &name : called_modules(pamh)) {
                ever_called.insert(name);
            }
            pam_end(pamh, PAM_SUCCESS);
        } while (next_combination(codes, kAnalysisCodes));

        InspectedStack stack;
        CheckSettings settings{confdir.path().c_str(), nullptr, false};
        stack.load(c.service, settings);
        StandInWalk walk(stack);
        PathFacts facts;
        analyse_paths(stack, walk, CHOICE_AUTHENTICATE, facts);
        ASSERT_TRUE(facts.complete) << c.name;
        EXPECT_EQ(facts.any_grant, ever_granted) << c.name;
        std::set<std::string> never_run;
        for (const handler *h : facts.never_run) {
            never_run.insert(h->mod_name);
        }
        for (handler *h = stack.chain(CHOICE_AUTHENTICATE); h != nullptr; h = h->next) {
            std::string name = h->mod_name;
            if (h->handler_kind == HANDLER_SUBSTACK || name.rfind("pam_", 0) != 0 ||
                name.size() != 5) {
                continue;  // only the scripted module lines record their calls
            }
            EXPECT_NE(never_run.count(name) != 0, ever_called.count(name) != 0)
                << c.name << ": " << name << (ever_called.count(name) ? " runs" : " never runs");
        }
    }
}

}  // namespace

// The same against stacks made at random from a fixed seed: every control
// word, bracketed controls with jumps (some beyond their level), done, die,
// bad, ignore and reset, substacks and includes (one inside a substack).
namespace {

std::string describe_stack(const StackCase &c)
{
    std::string text;
    for (const auto &[file, lines] : c.files) {
        text += "# " + file + "\n" + lines;
    }
    return text;
}

const std::vector<StackCase> &generated_stacks()
{
    static const char *const kControls[] = {
        "required",
        "requisite",
        "sufficient",
        "optional",
        "[success=1 default=ignore]",
        "[success=2 default=bad]",
        "[default=die]",
        "[success=done default=die]",
        "[success=ok auth_err=reset default=bad]",
        "[default=3]",
        "[success=ignore ignore=done default=1]",
        "[auth_err=bad perm_denied=die new_authtok_reqd=reset default=ok]",
        "[success=done new_authtok_reqd=2 default=ignore]",
    };
    static std::vector<StackCase> cases;
    if (!cases.empty()) {
        return cases;
    }
    std::mt19937 random(20270104);
    auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    auto module_line = [&](std::string &text) {
        char letter = static_cast<char>('a' + below(4));
        text += std::string("auth ") + kControls[below(std::size(kControls))] + " pam_" + letter +
                ".so CODE_" + letter + "\n";
    };
    for (int i = 0; i < 80; ++i) {
        std::string svc;
        std::string sub;
        std::string inc;
        for (size_t n = 2 + below(4); n > 0; --n) {
            size_t kind = below(8);
            if (kind == 0) {
                svc += "auth substack sub\n";
            } else if (kind == 1) {
                svc += "auth include inc\n";
            } else {
                module_line(svc);
            }
        }
        for (size_t n = 1 + below(3); n > 0; --n) {
            if (below(6) == 0) {
                sub += "auth include inc\n";
            } else {
                module_line(sub);
            }
        }
        for (size_t n = 1 + below(2); n > 0; --n) {
            module_line(inc);
        }
        cases.push_back({"generated", "svc", {{"svc", svc}, {"sub", sub}, {"inc", inc}}, 4});
    }
    return cases;
}

TEST_F(PamcheckAgrees, SimulationGivesTheResultOfRealDispatchOnGeneratedStacks)
{
    std::mt19937 random(7);
    for (const StackCase &c : generated_stacks()) {
        sysroot::TempDir confdir;
        std::vector<int> codes(static_cast<size_t>(c.modules), 0);
        // A sample of the 5^4 combinations, the first with every module succeeding.
        for (int sample = 0; sample < 12; ++sample) {
            ASSERT_NO_FATAL_FAILURE(
                simulation_agrees(c, codes, confdir, describe_stack(c) + "codes"));
            for (int &code : codes) {
                code = static_cast<int>(random() % kAnalysisCodes);
            }
        }
    }
}

// Where --dot says the walk goes from a line for a result: the position of
// the next line that runs (a substack opener runs nothing: its first line
// does), or -1 for the end of the chain, with whether the end is "denied".
struct DrawnMove {
    int next_run = -1;
    bool denied = false;
};

// The edges of a drawn chain, by the position of the line they leave: each
// line "s0_OP_N" -> "s0_OP_TARGET" [label="LABEL"...] with its target and label.
std::map<int, std::vector<std::pair<std::string, std::string>>> drawn_edges(const std::string &graph,
                                                                          const std::string &operation)
{
    std::map<int, std::vector<std::pair<std::string, std::string>>> edges;
    const std::string node = "\"s0_" + operation + "_";
    const std::string arrow = "\" -> " + node;
    const std::string label = "\" [label=\"";
    std::stringstream lines(graph);
    for (std::string line; std::getline(lines, line);) {
        size_t from = line.find(node);
        size_t to = line.find(arrow);
        size_t labelled = line.find(label);
        if (from == std::string::npos || to == std::string::npos || labelled == std::string::npos ||
            line.find_first_not_of(' ') != from) {
            continue;
        }
        std::string source = line.substr(from + node.size(), to - from - node.size());
        if (source.empty() || source.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        size_t target_at = to + arrow.size();
        size_t label_at = labelled + label.size();
        edges[std::stoi(source)].push_back(
            {line.substr(target_at, labelled - target_at),
             line.substr(label_at, line.find('"', label_at) - label_at)});
    }
    return edges;
}

// The drawn move for result `code`: the edge whose label names it, else
// the "default" one, else the only one.
bool drawn_move(const std::vector<std::pair<std::string, std::string>> &edges, int code,
                const handler *chain, DrawnMove &move)
{
    const std::string token = _pam_token_table[code];
    const std::pair<std::string, std::string> *named = nullptr;
    const std::pair<std::string, std::string> *fallback = edges.size() == 1 ? &edges[0] : nullptr;
    for (const auto &edge : edges) {
        const std::string &label = edge.second;
        std::stringstream names(label.substr(0, label.find(": ")));
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            named = name == token ? &edge : named;
            fallback = name == "default" ? &edge : fallback;
        }
    }
    const auto *chosen = named != nullptr ? named : fallback;
    if (chosen == nullptr) {
        return false;
    }
    if (chosen->first == "granted" || chosen->first == "denied") {
        move.next_run = -1;
        move.denied = chosen->first == "denied";
        return true;
    }
    int position = std::stoi(chosen->first);
    const handler *h = chain;
    for (int i = 0; i < position && h != nullptr; ++i) {
        h = h->next;
    }
    while (h != nullptr && h->handler_kind == HANDLER_SUBSTACK) {
        h = h->next;
        ++position;
    }
    move.next_run = h != nullptr ? position : -1;
    return true;
}

// The real walker, started at one line whose module returns `result`: the
// module functions of the chain are replaced by one that records which line
// runs (each line by its own argument vector).
struct WalkProbe {
    std::map<const void *, int> position_of;
    int start = 0;
    int result = PAM_SUCCESS;
    bool started = false;
    int next_run = -1;
    bool ran_before_start = false;
};
WalkProbe *g_probe = nullptr;

int probing_module(pam_handle_t *pamh, int, int, const char **)
{
    WalkProbe &probe = *g_probe;
    int position = probe.position_of.at(static_cast<const void *>(pamh->module_argv));
    if (!probe.started) {
        probe.ran_before_start = probe.ran_before_start || position != probe.start;
        probe.started = true;
        return probe.result;
    }
    if (probe.next_run < 0) {
        probe.next_run = position;
    }
    return PAM_SUCCESS;
}

// Every drawn move of one chain, for every result, against the walker
// started at the line that gives it. A replaying chain (set credentials)
// moves by the result its partner recorded: that is set to the same result.
void hold_edges_against_walker(const StackCase &c, const InspectedStack &stack, pam_handle_t *pamh,
                               int choice, size_t &moves_checked)
{
    const char *operation = kOperations[choice - 1].name;
    LineMarks marks;
    marks.seal();
    Text graph;
    DotDrawing drawing(graph);
    drawing.service(stack, operation_named(operation), marks);
    drawing.finish();
    auto edges = drawn_edges(graph.c_str(), operation);
    const handler *drawn_chain = stack.chain(choice);

    auto *chain = const_cast<handler *>(walked_chain(pamh, choice));
    WalkProbe probe;
    g_probe = &probe;
    int length = 0;
    for (handler *h = chain; h != nullptr; h = h->next, ++length) {
        ASSERT_NE(h->handler_kind, HANDLER_MUST_FAIL) << describe_stack(c);
        probe.position_of[static_cast<const void *>(h->argv)] = length;
        h->func = probing_module;
    }
    int drawn_length = 0;
    for (const handler *h = drawn_chain; h != nullptr; h = h->next) {
        ++drawn_length;
    }
    ASSERT_EQ(drawn_length, length) << describe_stack(c);

    int position = 0;
    for (handler *h = chain; h != nullptr; h = h->next, ++position) {
        if (h->handler_kind == HANDLER_SUBSTACK) {
            continue;
        }
        for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
            if (code == PAM_INCOMPLETE) {
                continue;  // the walk pauses there and runs the same line again
            }
            std::string at = describe_stack(c) + operation + " line " + std::to_string(position) +
                             " returns " + _pam_token_table[code] + "\n" + graph.c_str();
            DrawnMove drawn;
            ASSERT_TRUE(drawn_move(edges[position], code, drawn_chain, drawn)) << at;
            probe = WalkProbe{probe.position_of, position, code};
            if (h->cached_retval_ref != nullptr) {
                *h->cached_retval_ref = code;
            }
            dispatch_walk walk{};
            ASSERT_EQ(_pam_start_walk(pamh, choice, chain, &walk), PAM_SUCCESS);
            walk.resume_at = position;
            int status = _pam_dispatch_aux(pamh, 0, choice, chain, &walk);
            ASSERT_TRUE(probe.started && !probe.ran_before_start) << at;
            ASSERT_EQ(drawn.next_run, probe.next_run) << at;
            if (drawn.next_run < 0 && drawn.denied) {
                ASSERT_NE(status, PAM_SUCCESS) << at;
            }
            ++moves_checked;
        }
    }
    g_probe = nullptr;
}

TEST_F(PamcheckAgrees, DrawnEdgesGoWhereTheRealWalkerGoesOnGeneratedStacks)
{
    size_t moves_checked = 0;
    for (const StackCase &c : generated_stacks()) {
        sysroot::TempDir confdir;
        write_stack(c, std::vector<int>(static_cast<size_t>(c.modules), 0), confdir.path(),
                    modules_.path());
        InspectedStack stack;
        CheckSettings settings{confdir.path().c_str(), nullptr, false};
        ASSERT_EQ(stack.load(c.service, settings), PAM_SUCCESS) << describe_stack(c);
        // The real walker, on a real handle of the same files.
        pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
        pam_handle_t *pamh = nullptr;
        ASSERT_EQ(pam_start_confdir(c.service, "someone", &conv, confdir.path().c_str(), &pamh),
                  PAM_SUCCESS);
        for (int choice : {CHOICE_AUTHENTICATE, CHOICE_SETCRED}) {
            hold_edges_against_walker(c, stack, pamh, choice, moves_checked);
        }
        pam_end(pamh, PAM_SUCCESS);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(moves_checked, size_t{10000});
}

}  // namespace
