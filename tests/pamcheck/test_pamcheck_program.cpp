// pamcheck as administrators run it: a table of configuration fixtures, each
// with the problems it must report and the exit status it must give, and
// the explanation, simulation and policy of stacks through includes and
// substacks.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <map>
#include <string>
#include <vector>

#include "elf_fixture.h"
#include "run_process.h"
#include "sysroot.h"

namespace {

// Starts the pamcheck program as a child process against throwaway configuration directories and
// judges it by its exit status and by fragments of what it prints. A test creates its own TempDir,
// fills it through lay_out, passes the arguments here, where PAMCHECK_PATH is put in front of
// them, and then searches the returned out and err. Output meant for a screen is captured by
// pamcheck_on_terminal instead, which gives back the terminal's text but no exit status. Tests
// share no mutable state: the fixture table is constant and the directories are separate, so they
// can run in any order.
proc::Outcome pamcheck(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{PAMCHECK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv);
}

// Writes the files (read-only for others, as a root-owned system has them)
// into a fresh configuration directory.
void lay_out(const sysroot::TempDir &dir, const std::map<std::string, std::string> &files)
{
    for (const auto &[name, text] : files) {
        std::string path = dir.write(name, text);
        // The mode is set explicitly because the umask decides what a newly written file gets. A
        // file left writable by others is a problem of its own to pamcheck, which would spoil
        // fixtures that expect exit status 0.
        chmod(path.c_str(), 0644);
    }
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    // The search resumes one character after the start of the last match, so overlapping matches
    // count: "aa" is found twice in "aaa". Text without the part gives 0.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

struct Fixture {
    const char *name;
    std::map<std::string, std::string> files;  // service "svc" is checked
    std::vector<std::string> problems;         // a part of each problem line, in order
    int exit_status;
    // Independent faults of one line are each reported; what follows from
    // a fault is not.
    int faults_per_line = 1;
};

// A service whose line opens substack s1, whose line opens s2, and so on:
// `depth` substack levels below the service, ending in a module line.
std::map<std::string, std::string> substack_chain(int depth)
{
    // Depth must be at least 1, since svc always opens s1. With 17, svc opens s1, the loop writes
    // s1 to s16, each opening the next, and s17 holds the module line. The fixture expects the
    // refusal at s15:1, the line that would open s16.
    std::map<std::string, std::string> files{{"svc", "auth substack s1\n"}};
    for (int i = 1; i < depth; ++i) {
        files["s" + std::to_string(i)] = "auth substack s" + std::to_string(i + 1) + "\n";
    }
    // Written after the loop because the last file opens nothing further. With a depth of 1 the
    // loop does not run and this line supplies s1 itself.
    files["s" + std::to_string(depth)] = "auth required pam_script.so\n";
    return files;
}

const std::vector<Fixture> &fixtures()
{
    static const std::vector<Fixture> table = {
        {"clean",
         {{"svc", "auth required pam_script.so\n"
                  "account required pam_script.so\n"}},
         {},
         0},
        {"unknown_type",
         {{"svc", "auht required pam_script.so\n"}},
         {"svc:1: unknown type \"auht\": the type is auth, session, account or password"},
         1},
        {"line_numbers_count_comments_and_continued_lines",
         {{"svc", "# who may log in\n"
                  "\n"
                  "auhx required \\\n"
                  "   # a comment inside the continued line\n"
                  "   pam_script.so\n"
                  "auht required pam_script.so\n"}},
         {"svc:3: unknown type \"auhx\"", "svc:6: unknown type \"auht\""},
         1},
        {"unknown_control_word",
         {{"svc", "auth requird pam_script.so\n"}},
         {"svc:1: unknown control \"requird\": did you mean \"required\"?",
          "svc auth: the chain can never grant"},
         1},
        {"jump_beyond_level",
         {{"svc", "auth [success=2 default=ignore] pam_script.so\n"
                  "auth required pam_script.so\n"}},
         {"svc:1: jump 2 (on success) goes beyond the end of its level: 1 line follows"},
         1},
        {"jump_beyond_substack",
         {{"svc", "auth substack sub\nauth required pam_script.so\n"},
          {"sub", "auth [default=1] pam_script.so\n"}},
         {"sub:1: jump 1 (on every result) goes beyond the end of its level: 0 lines follow"},
         1},
        {"include_loop",
         {{"svc", "auth include common\n"}, {"common", "auth include svc\n"}},
         {"common:1: include loop: ", "svc auth: the chain can never grant"},
         1},
        {"substack_loop",
         {{"svc", "auth substack svc\n"}},
         {"svc:1: substack loop: ", "svc auth: the chain can never grant"},
         1},
        {"substack_too_deep",
         substack_chain(17),
         {"s15:1: substacks nest more than 15 deep here, so \"s16\" is not read", "svc auth: the chain can never grant"},
         1},
        {"unreadable_include",
         {{"svc", "auth required pam_script.so\nauth include nowhere\n"}},
         {"svc:2: the file \"nowhere\" this line includes cannot be opened",
          "svc auth: the chain can never grant"},
         1},
        {"missing_module",
         {{"svc", "auth required pam_nothere.so\n"}},
         {"svc:1: module ", "pam_nothere.so would not load: no such file",
          "svc auth: the chain can never grant"},
         1},
        // The library opens a module once and reports it once; each line
        // naming it has the fault.
        {"missing_module_on_two_lines",
         {{"svc", "auth required pam_nothere.so\naccount required pam_nothere.so\n"
                  "-session optional pam_nothere.so\n"}},
         {"svc:1: module ", "pam_nothere.so would not load: no such file",
          "svc:2: module ", "pam_nothere.so would not load: no such file"},
         1},
        {"missing_module_on_silent_line",
         {{"svc", "auth required pam_script.so\n"
                  "session required pam_script.so\n"
                  "-session optional pam_nothere.so\n"}},
         {},
         0},
        // The loader offers the library's functions to every module, named
        // or not (pam_script names no libpam.so.0 and is clean above); a
        // pam_ function the library lacks has no one to define it.
        {"needs_what_the_library_lacks",
         {{"svc", "auth required pam_needs_unknown.so\n"}},
         {"svc:1: module ",
          "pam_needs_unknown.so would not load: needs pam_not_in_the_library, which the library "
          "does not provide",
          "svc auth: the chain can never grant"},
         1},
        // Named libraries are not opened: one of them may define it, so the
        // module loads as far as the check can tell (it lacks only setcred).
        {"needs_what_another_named_library_may_have",
         {{"svc", "auth required pam_needs_elsewhere.so\n"}},
         {"svc:1: module pam_needs_elsewhere.so lacks pam_sm_setcred"},
         1},
        {"lacks_entry_symbol",
         {{"svc", "account required pam_authonly.so\n"}},
         {"svc:1: module pam_authonly.so lacks pam_sm_acct_mgmt", "svc account: the chain can never grant"},
         1},
        {"after_done_that_always_ends",
         {{"svc", "auth [default=done] pam_script.so\n"
                  "auth required pam_script.so\n"}},
         {"svc:2: can never change the result: no walk of the chain reaches this line"},
         1},
        {"after_line_that_always_ends",
         {{"svc", "auth required pam_script.so\n"
                  "auth requisite\n"
                  "auth optional pam_script.so\n"}},
         {"svc:2: the line names no module", "svc:3: can never change the result",
          "svc auth: the chain can never grant"},
         1},
        {"every_result_ignored",
         {{"svc", "auth required pam_script.so\nauth [default=ignore] pam_script.so\n"}},
         {"svc:2: can never change the result: every result is ignored"},
         1},
        {"grants_past_every_check",
         {{"svc", "auth [success=2 default=ignore] pam_script.so\n"
                  "auth required pam_script.so\n"
                  "auth required pam_script.so\n"
                  "auth optional pam_script.so\n"}},
         {"svc auth: a path grants although it jumps over every line that can deny: ",
          "svc:1 (pam_script), ", "svc:4 (pam_script)"},
         1},
        // Debian's programs ship stack files that pull in others with
        // "@include": one fault, which used to be reported three times
        // (type, control, module name), and now says how to write it here.
        {"at_include_reported_three_times_for_one_line",
         {{"svc", "@include common-auth\nauth required pam_script.so\n"},
          {"common-auth", "auth required pam_script.so\n"}},
         {"svc:1: \"@include\" is not read here: ", "write TYPE include NAME",
          "\"auth include common-auth\", \"account include common-auth\""},
         1},
        {"single_file_form_in_a_service_file",
         {{"svc", "svc auth required pam_script.so\nauth required pam_script.so\n"}},
         {"svc:1: this is the single-file form",
          "leave out \"svc\""},
         1},
        {"bad_control_and_missing_module_on_one_line",
         {{"svc", "auth requird pam_nothere.so\nauth required pam_script.so\n"}},
         {"svc:1: unknown control \"requird\"", "svc:1: module ", "would not load"},
         1,
         2},
        // Two causes on one line: the module outside its directory still
        // loads and runs, whatever the jump does.
        {"outside_module_that_jumps_too_far",
         {{"svc", "auth [success=2 default=ignore] " + sysroot::module_dir() +
                      "../security/pam_script.so\nauth required pam_script.so\n"}},
         {"svc:1: jump 2 (on success) goes beyond the end of its level",
          "svc:1: module ", "is outside the module directory"},
         1,
         2},
        {"unreached_line_that_jumps_too_far",
         {{"svc", "auth [default=done] pam_script.so\n"
                  "auth [default=3] pam_script.so\n"}},
         {"svc:2: jump 3 (on every result) goes beyond the end of its level"},
         1},
        // A mistyped service name has no file: "other" decides, silently.
        {"service_without_its_own_file",
         {{"other", "auth required pam_script.so\naccount required pam_script.so\n"}},
         {"svc: the service has no file of its own (looked for ", "/svc), so the lines of \"other\""},
         1},
        {"success_that_jumps_to_the_end_with_nothing_vouching",
         {{"svc", "auth [success=1 default=ignore] pam_script.so\n"
                  "auth required pam_script.so\n"}},
         {"svc:1: this success grants nothing: it jumps to the end of the chain"},
         1},
        {"success_that_jumps_to_the_end_after_a_line_that_vouches",
         {{"svc", "auth required pam_script.so\n"
                  "auth [success=1 default=ignore] pam_script.so\n"
                  "auth required pam_script.so\n"}},
         {},
         0},
        {"broken_continuation",
         {{"svc", "auth required pam_script.so \\\n"}},
         {"svc: the file cannot be read to its end", "svc: the configuration cannot be used"},
         1},
    };
    return table;
}

TEST(PamcheckProgram, EachFixtureGivesItsProblemsAndExitStatus)
{
    for (const Fixture &f : fixtures()) {
        sysroot::TempDir dir;
        lay_out(dir, f.files);
        proc::Outcome run = pamcheck({"--lint", "--confdir", dir.path(), "svc"});
        EXPECT_EQ(run.exit_status, f.exit_status) << f.name << "\n" << run.out << run.err;
        size_t from = 0;
        for (const std::string &problem : f.problems) {
            size_t at = run.out.find(problem, from);
            EXPECT_NE(at, std::string::npos) << f.name << ": no \"" << problem << "\" in\n" << run.out;
            from = at == std::string::npos ? from : at;
        }
        // Administrators' words: no function of the library, no loader call.
        for (const char *internal : {"pam_parse", "_pam_", "dlopen", "(svc)"}) {
            EXPECT_EQ(run.out.find(internal), std::string::npos) << f.name << "\n" << run.out;
        }
        // One problem per cause of a faulty line, not what follows from it.
        std::istringstream lines(run.out);
        std::map<std::string, int> per_line;
        for (std::string line; std::getline(lines, line);) {
            size_t colon = line.find(": ");
            if (line.rfind("    ", 0) == 0 && colon != std::string::npos &&
                line.find(':') < colon) {
                EXPECT_LE(++per_line[line.substr(4, colon - 4)], f.faults_per_line)
                    << f.name << ": more than one problem for a line in\n" << run.out;
            }
        }
        // Exactly the expected problems: the JSON document counts them.
        proc::Outcome json = pamcheck({"--lint", "--json", "--confdir", dir.path(), "svc"});
        EXPECT_EQ(json.exit_status, f.exit_status) << f.name;
        EXPECT_EQ(count_of(json.out, "{\"file\":"), count_of(run.out, "\n    ")) << f.name;
        EXPECT_EQ(count_of(json.out, "{\"service\":\"svc\",\"file\":"), count_of(run.out, "\n    "))
            << f.name << ": the document's own list holds every problem";
        if (f.exit_status == 0) {
            EXPECT_NE(run.out.find("no problems found"), std::string::npos) << f.name;
        }
    }
}

TEST(PamcheckProgram, FilesWritableByOthersAndModulesOutsideTheModuleDirectory)
{
    sysroot::TempDir dir;
    // The path starts in the module directory but leaves it through "..", so the check has to look
    // at where the path leads and not just at how it begins.
    lay_out(dir, {{"svc", "auth required " + sysroot::module_dir() + "/../security/pam_script.so\n"}});
    std::string path = dir.path() + "/svc";
    // Has to come after lay_out, which sets 0644 on the files it writes.
    chmod(path.c_str(), 0666);
    proc::Outcome run = pamcheck({"--lint", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find(path + ": configuration file is writable by users other than its owner"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("is outside the module directory"), std::string::npos) << run.out;
}

TEST(PamcheckProgram, LoadGoesThroughTheLibrarysLoader)
{
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth required pam_script.so\n"
                          "auth optional pam_nothere.so\n"
                          "account required pam_authonly.so\n"}});
    proc::Outcome run = pamcheck({"--load", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(run.exit_status, 1);
    // pam_script links nothing: it loads only by binding to the library
    // inside the program, as modules bind to an application's library.
    EXPECT_NE(run.out.find("pam_script.so: module loaded"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pam_nothere.so: module did not load"), std::string::npos);
    // The loader's own words, not the file check's ("no such file"): each C
    // library words it its own way, but names the path.
    const std::string dlopen_line =
        "svc:2: module " + sysroot::module_dir() + "pam_nothere.so did not load: ";
    const size_t reason = run.out.find(dlopen_line);
    ASSERT_NE(reason, std::string::npos) << run.out;
    const std::string words = run.out.substr(reason + dlopen_line.size(),
                                             run.out.find('\n', reason) - reason - dlopen_line.size());
    EXPECT_NE(words.find(sysroot::module_dir() + "pam_nothere.so"), std::string::npos) << words;
    EXPECT_EQ(words.find("no such file"), std::string::npos) << words;
    EXPECT_NE(run.out.find("svc:3: module pam_authonly.so lacks pam_sm_acct_mgmt"), std::string::npos);
}

// The file check follows the loader's rule for what the library answers: a
// module that names no library loads under both, one that calls a pam_
// function the library lacks loads under neither, whether it names the
// library (by this platform's soname) or not.
TEST(PamcheckProgram, FileCheckAndLoaderAgreeOnWhatTheLibraryAnswers)
{
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth required pam_script.so\n"
                          "auth required pam_needs_unknown.so\n"
                          "auth required pam_needs_unknown_linked.so\n"}});
    for (const char *mode : {"--lint", "--load"}) {
        proc::Outcome run = pamcheck({mode, "--confdir", dir.path(), "svc"});
        EXPECT_EQ(run.exit_status, 1) << mode;
        EXPECT_NE(run.out.find("svc:2: module " + sysroot::module_dir() + "pam_needs_unknown.so " +
                               (std::strcmp(mode, "--load") == 0 ? "did" : "would") + " not load: "),
                  std::string::npos)
            << mode << "\n" << run.out;
        EXPECT_NE(run.out.find("svc:3: module " + sysroot::module_dir() +
                               "pam_needs_unknown_linked.so " +
                               (std::strcmp(mode, "--load") == 0 ? "did" : "would") + " not load: "),
                  std::string::npos)
            << mode << "\n" << run.out;
        EXPECT_NE(run.out.find("pam_not_in_the_library"), std::string::npos) << mode << "\n" << run.out;
        EXPECT_EQ(run.out.find("svc:1: module"), std::string::npos) << mode << "\n" << run.out;
    }
}

// A copy of a module without section headers, as some strip tools leave
// them: the dynamic loader does not need them.
std::string copy_without_section_headers(const std::string &module, const std::string &copy)
{
    // Binary mode and stream buffer iterators copy the module byte for byte; formatted reading
    // would skip white space and damage it.
    std::ifstream in(module, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is copied out, changed and copied back, because a string's bytes need not be
    // aligned for an Elf64_Ehdr. The input must be a 64-bit ELF file at least as long as this
    // header; a 32-bit one has its fields at other offsets.
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The three fields are cleared together: with no offset, no count and no name table index, the
    // header declares no section table. The table's bytes stay in the file, but nothing points to
    // them. The program headers, which the loader uses, are left as they were.
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    std::memcpy(bytes.data(), &header, sizeof header);
    sysroot::write_file(copy, bytes);
    return copy;
}

TEST(PamcheckProgram, ModuleCheckFindsEntryFunctionsWithoutSectionHeaders)
{
    sysroot::TempDir dir;
    std::string script = copy_without_section_headers(sysroot::module_dir() + "pam_script.so",
                                                      dir.path() + "/m/pam_script.so");
    std::string authonly = copy_without_section_headers(sysroot::module_dir() + "pam_authonly.so",
                                                        dir.path() + "/m/pam_authonly.so");
    lay_out(dir, {{"svc", "auth required " + script + "\n" +
                              "account required " + authonly + "\n" +
                              "password required " + script + "\n"}});
    proc::Outcome checked = pamcheck({"--lint", "--confdir", dir.path(), "svc"});
    proc::Outcome loaded = pamcheck({"--lint", "--load", "--confdir", dir.path(), "svc"});
#ifdef __ANDROID__
    // Android's linker refuses a module without section headers, so the file
    // check refuses it as well instead of reading its entry functions.
    for (const std::string &line : {"svc:1: module " + script, "svc:2: module " + authonly}) {
        EXPECT_NE(checked.out.find(line + " would not load: "), std::string::npos) << checked.out;
        EXPECT_NE(loaded.out.find(line + " did not load: "), std::string::npos) << loaded.out;
    }
    EXPECT_EQ(count_of(checked.out, " lacks "), 0u) << checked.out;
    EXPECT_EQ(count_of(loaded.out, " lacks "), 0u) << loaded.out;
#else
    EXPECT_EQ(count_of(checked.out, " lacks "), 1u) << checked.out;
    EXPECT_NE(checked.out.find("svc:2: module " + authonly + " lacks pam_sm_acct_mgmt"),
              std::string::npos);
    // The loader finds what the file check finds.
    EXPECT_EQ(checked.out, loaded.out);
#endif
}

TEST(PamcheckProgram, RootChecksTheImagesConfigurationAndModules)
{
    sysroot::TempDir root;
    sysroot::write_file(root.path() + PAM_CONFIG_D + "/svc", "auth required pam_image.so\n");
    sysroot::write_file(root.path() + PAM_MODULE_DIR + "pam_image.so",
                        std::string(128, '#') + "\n");
    proc::Outcome run = pamcheck({"--lint", "--root", root.path(), "svc"});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    // The path the library names, and the file of the image that was checked.
    EXPECT_NE(run.out.find(root.path() + PAM_CONFIG_D + "/svc:1: module " PAM_MODULE_DIR
                           "pam_image.so would not load: not an ELF file (looked at " +
                           root.path() + PAM_MODULE_DIR + "pam_image.so)"),
              std::string::npos)
        << run.out;
}

TEST(PamcheckProgram, UsageErrorsAndAnUnreadableRootExitWithTwo)
{
    sysroot::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, "no service named"},
        {{"--bogus", "svc"}, "pamcheck: unknown option: --bogus\n"},
        {{"-x", "svc"}, "pamcheck: unknown option: -x\n"},
        {{"svc", "--confdir"}, "pamcheck: option needs a value: --confdir\n"},
        {{"--root", dir.path() + "/absent", "svc"}, "root cannot be read"},
        {{"--root", dir.path(), "svc"},
         "root has no configuration directory: " + dir.path() + " (looked for " + dir.path() +
             PAM_CONFIG_D " and " + dir.path() + PAM_CONFIG_DIST_D ")"},
        {{"--machine", "vax", "--confdir", dir.path(), "svc"}, "unknown machine"},
        {{"--confdir", dir.path(), "--simulate", "pam_a=nonsense", "svc"}, "bad simulation script"},
        {{"--confdir", dir.path(), "--who-can-pass", "sideways", "svc"}, "unknown operation"},
        {{"--confdir", dir.path(), "--dot", "--json", "svc"}, "--dot draws the stack only"},
    };
    for (const Case &c : cases) {
        proc::Outcome run = pamcheck(c.args);
        EXPECT_EQ(run.exit_status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // One line for the fault, one for the hint: nothing from getopt.
        EXPECT_EQ(count_of(run.err, "\n"), 2u) << run.err;
        EXPECT_NE(run.err.find("\nTry 'pamcheck --help'.\n"), std::string::npos) << run.err;
    }
    proc::Outcome help = pamcheck({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char *option : {"--confdir", "--root", "--load", "--simulate", "--who-can-pass",
                               "--json", "--dot", "--machine", "--version", "Exit status"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    proc::Outcome short_help = pamcheck({"-h"});
    EXPECT_EQ(short_help.exit_status, 0);
    EXPECT_EQ(short_help.out, help.out);
    proc::Outcome version = pamcheck({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "pamcheck " PAM_PROJECT_VERSION "\n");
}

// A module defining every entry function, for `machine`.
std::string module_for(int machine)
{
    elf_fixture::Shape shape;
    shape.machine = machine;
    shape.functions = {"pam_sm_authenticate", "pam_sm_setcred",       "pam_sm_acct_mgmt",
                       "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok"};
    return elf_fixture::module_bytes(shape);
}

// A device image checked on a workstation: its modules are judged for the
// image's machine (taken from its modules, or named), by the image's rules.
TEST(PamcheckProgram, AnImageForAnotherMachineIsCheckedByThatMachinesRules)
{
    const elf_fixture::OtherMachine other = elf_fixture::other_machine();
    sysroot::TempDir root;
    const std::string modules = root.path() + PAM_MODULE_DIR;
    sysroot::write_file(root.path() + PAM_CONFIG_D + "/svc",
                        "auth required pam_device.so\naccount required pam_device.so\n");
    sysroot::write_file(modules + "pam_device.so", module_for(other.number));
    proc::Outcome image = pamcheck({"--lint", "--root", root.path(), "svc"});
    EXPECT_EQ(image.exit_status, 0) << image.out << image.err;
    EXPECT_NE(image.out.find("no problems found"), std::string::npos) << image.out;

    // The same module named by a configuration of this machine is foreign,
    // unless the machine is named.
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth required " + modules + "pam_device.so\n"}});
    proc::Outcome here = pamcheck({"--lint", "--confdir", dir.path(), "svc"});
    EXPECT_NE(here.out.find(std::string("would not load: an ELF file for ") + other.name + ", not for"),
              std::string::npos)
        << here.out;
    proc::Outcome named = pamcheck({"--lint", "--machine", other.name, "--confdir", dir.path(), "svc"});
    EXPECT_EQ(named.out.find("would not load"), std::string::npos) << named.out;

    // An image with Android's linker is judged by Android's rules: a module
    // without section headers never loads there, whatever this machine is.
    sysroot::write_file(root.path() + "/system/bin/linker64", module_for(other.number));
    std::string stripped = copy_without_section_headers(modules + "pam_device.so",
                                                        modules + "pam_stripped.so");
    sysroot::write_file(root.path() + PAM_CONFIG_D + "/svc", "auth required pam_stripped.so\n");
    proc::Outcome android = pamcheck({"--lint", "--root", root.path(), "svc"});
    EXPECT_NE(android.out.find("would not load: no section headers, without which Android's "
                               "linker refuses it"),
              std::string::npos)
        << android.out;
}

TEST(PamcheckProgram, ExplainsTheChainThroughIncludesAndSubstacksAndTheFallBack)
{
    sysroot::TempDir dir;
    // Each file has a part to play: svc has no password lines, so those of "other" apply, while
    // neither file has session lines, so that operation is denied. The bracketed argument [a b] is
    // one argument with a space in it and is printed without its brackets.
    lay_out(dir, {{"svc", "auth include common\n"
                          "auth substack extra\n"
                          "account required pam_script.so acct=success\n"},
                  {"common", "auth requisite pam_script.so [a b]\n"},
                  {"extra", "auth sufficient pam_authonly.so\n"},
                  {"other", "password required pam_script.so\n"}});
    proc::Outcome run = pamcheck({"--confdir", dir.path(), "svc"});
    const std::string &out = run.out;
    // The place of an included line is given as the path to it: the line that pulls the file in,
    // then the line inside that file.
    EXPECT_NE(out.find(dir.path() + "/svc:1 > " + dir.path() + "/common:1  auth requisite pam_script.so a b"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("requisite: a failure ends the walk at once"), std::string::npos);
    EXPECT_NE(out.find(dir.path() + "/svc:2 > " + dir.path() + "/extra:1"), std::string::npos);
    // The same "sufficient" control is explained differently inside a substack, where success ends
    // the substack and not the whole chain.
    EXPECT_NE(out.find("success ends the substack"), std::string::npos);
    EXPECT_NE(out.find("module " + sysroot::module_dir() + "pam_script.so: module file checked"),
              std::string::npos);
    EXPECT_NE(out.find("lacks the entry function"), std::string::npos);  // pam_authonly setcred
    EXPECT_NE(out.find("password (pam_sm_chauthtok): no lines of its own, falls back to \"other\""),
              std::string::npos);
    EXPECT_NE(out.find("open_session (pam_sm_open_session): no lines, every call is denied"),
              std::string::npos);
    EXPECT_EQ(out.find("\033["), std::string::npos) << "colour without a terminal";
}

// Runs pamcheck with its standard output on a pseudo-terminal; returns
// what the terminal received.
std::string pamcheck_on_terminal(const std::vector<std::string> &args)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other side can be opened only after grantpt and unlockpt have been called.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // Copied into a string at once, because ptsname returns a buffer that a later call may
    // overwrite.
    std::string slave_name = ptsname(master);
    std::vector<std::string> argv;
#ifdef PAM_TEST_EMULATOR
    // This function starts the child itself, so it has to put the emulator's command in front on
    // its own. The command is split at white space, and its first word becomes the program to run.
    std::istringstream emulator(PAM_TEST_EMULATOR);
    for (std::string word; emulator >> word;) {
        argv.push_back(word);
    }
#endif
    argv.push_back(PAMCHECK_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so they are collected only once argv is
    // complete: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char *> raw;
    for (std::string &a : argv) {
        raw.push_back(a.data());
    }
    // posix_spawnp finds the end of the argument list by this null pointer.
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the terminal as the child's standard output alone. Standard error stays that of the
    // test process, so error messages are not part of the returned text.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, slave_name.c_str(), O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // Everything the child wrote is waiting on the master side.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string received;
    char buffer[4096];
    // Ends when read gives 0 or an error. The descriptor no longer blocks, so an emptied terminal
    // gives an error at once; without that, the last read could wait for output that never comes.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    return received;
}

TEST(PamcheckProgram, ColourOnlyOnATerminal)
{
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth required pam_script.so\nauth requird pam_script.so\n"}});
    std::string screen = pamcheck_on_terminal({"--lint", "--confdir", dir.path(), "svc"});
    // The search text holds no line end, because a terminal normally turns "\n" into "\r\n". The
    // piped output below can be matched with its line ends.
    EXPECT_NE(screen.find("\033[31m2 problems:\033[0m"), std::string::npos) << screen;
    proc::Outcome piped = pamcheck({"--lint", "--confdir", dir.path(), "svc"});
    EXPECT_NE(piped.out.find("\n  2 problems:\n"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\033'), std::string::npos);
    // Run on a terminal on purpose: through a pipe, colour is off anyway and the check would show
    // nothing about JSON.
    std::string json = pamcheck_on_terminal({"--lint", "--json", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(json.find('\033'), std::string::npos) << "JSON is never coloured";
}

TEST(PamcheckProgram, SimulationTracesEachLineAndWhoCanPassStatesThePolicy)
{
    sysroot::TempDir dir;
    // Gives two ways past the first line. If pam_script succeeds, it jumps over pam_tokens; if
    // not, its result is ignored and the requisite pam_tokens has to succeed. Both ways end at
    // pam_two.ext.
    lay_out(dir, {{"svc", "auth sufficient pam_authonly.so\n"
                          "auth [success=1 default=ignore] pam_script.so\n"
                          "auth requisite pam_tokens.so\n"
                          "auth required pam_two.ext.so\n"}});
    // The script names a module in one entry and a place, svc:2, in the other. pam_two.ext is in
    // neither and is still traced as success, which is what an unnamed module returns.
    proc::Outcome run = pamcheck({"--lint", "--confdir", dir.path(), "--simulate",
                                  "pam_authonly=auth_err,svc:2=success", "--operation", "auth",
                                  "--who-can-pass", "auth", "svc"});
    const std::string &out = run.out;
    EXPECT_NE(out.find("svc:1 pam_authonly -> auth_err: ignore; impression undecided, status perm_denied"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("svc:2 pam_script -> success: jump 1"), std::string::npos) << out;
    EXPECT_NE(out.find("svc:3 pam_tokens: skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("svc:4 pam_two.ext -> success: ok; impression positive, status success"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("result: success; granted by pam_two.ext"), std::string::npos) << out;
    // The policy is worked out apart from the simulation: pam_authonly fails in the script and yet
    // can pass alone here. pam_script is missing from the pam_tokens alternative because its
    // failure is ignored, so only the smallest sets are listed. The name pam_two.ext loses just
    // its final ".so".
    EXPECT_NE(out.find("    pam_authonly alone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    OR pam_script AND pam_two.ext\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    OR pam_tokens AND pam_two.ext\n"), std::string::npos) << out;

    proc::Outcome json = pamcheck({"--lint", "--json", "--confdir", dir.path(), "--who-can-pass",
                                   "auth", "svc"});
    EXPECT_NE(json.out.find("\"policy\":\"pam_authonly alone OR pam_script AND pam_two.ext OR "
                            "pam_tokens AND pam_two.ext\""),
              std::string::npos)
        << json.out;
}

// ---- the stack drawn ------------------------------------------------------

// A stack with a jump over a substack, a sufficient line inside it (whose
// done ends only the substack), a requisite line and an include.
std::map<std::string, std::string> drawn_stack()
{
    // The substack counts as one line for the jump, so success=1 leads from svc:1 to svc:3,
    // however many lines extra has. The account line gives --operation auth a chain to leave out.
    return {{"svc", "auth [success=1 default=ignore] pam_script.so\n"
                    "auth substack extra\n"
                    "auth requisite pam_script.so\n"
                    "auth include common\n"
                    "account required pam_script.so\n"},
            {"extra", "auth sufficient pam_script.so\n"
                      "auth [default=die] pam_script.so\n"},
            {"common", "auth required pam_script.so\n"}};
}

TEST(PamcheckProgram, DotDrawsLinesMovesAndTheClustersOfIncludesAndSubstacks)
{
    sysroot::TempDir dir;
    lay_out(dir, drawn_stack());
    proc::Outcome run = pamcheck({"--dot", "--operation", "auth", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string &g = run.out;
    // Lines are nodes numbered in walk order: 0 svc:1, 1 the substack
    // opener, 2 and 3 its lines, 4 svc:3, 5 the included line.
    const std::vector<std::string> parts = {
        "digraph pamcheck {",
        "label=\"auth (pam_sm_authenticate)\"",
        "\"s0_auth_0\" [label=\"svc:1\\nauth [success=1 default=ignore]\\npam_script.so\"]",
        "label=\"substack extra\\nsvc:2\"",
        "\"s0_auth_2\" [label=\"extra:1\\nauth sufficient\\npam_script.so\"]",
        "label=\"include common\\nsvc:4\"",
        "\"s0_auth_5\" [label=\"common:1\\nauth required\\npam_script.so\"]",
        // The jump passes over the whole substack.
        "\"s0_auth_0\" -> \"s0_auth_4\" [label=\"success: jump 1\"]",
        "\"s0_auth_0\" -> \"s0_auth_1\" [label=\"default: ignore\", style=dashed",
        "\"s0_auth_1\" -> \"s0_auth_2\" [label=\"enter\"",
        // done and die inside the substack end the substack only.
        "\"s0_auth_2\" -> \"s0_auth_4\" [label=\"success, new_authtok_reqd: done\"",
        "\"s0_auth_3\" -> \"s0_auth_4\" [label=\"die\"",
        // A requisite failure denies; the last line's success may grant,
        // its failures are recorded (bad) and deny, an ignored result is
        // drawn apart and leaves what was decided before.
        "\"s0_auth_4\" -> \"s0_auth_5\" [label=\"success, new_authtok_reqd: ok\"]",
        "\"s0_auth_4\" -> \"s0_auth_denied\" [label=\"default: die\"",
        "\"s0_auth_5\" -> \"s0_auth_granted\" [label=\"success: ok\"]",
        "\"s0_auth_5\" -> \"s0_auth_denied\" [label=\"default: bad\", color=firebrick",
        "\"s0_auth_5\" -> \"s0_auth_denied\" [label=\"new_authtok_reqd: ok\"]",
        "\"s0_auth_5\" -> \"s0_auth_granted\" [label=\"ignore: ignore\", style=dashed",
    };
    for (const std::string &part : parts) {
        EXPECT_NE(g.find(part), std::string::npos) << "no " << part << " in\n" << g;
    }
    // --operation draws that chain only.
    EXPECT_EQ(g.find("cluster_s0_account"), std::string::npos) << g;
    // The opener's cluster closes before the line after it.
    EXPECT_LT(g.find("s0_auth_3\" [label"), g.find("}", g.find("s0_auth_3\" [label")));
    EXPECT_LT(g.find("}", g.find("s0_auth_3\" [label")), g.find("s0_auth_4\" [label"));
}

TEST(PamcheckProgram, DotJumpBeyondItsLevelEndsTheLevelAndOddNamesStayQuoted)
{
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth [default=3] pam_script.so\n"
                          "auth required pam_script.so\n"
                          "auth optional pam_\"odd\\name.so\n"},
                  {"other", "account required pam_script.so\n"}});
    proc::Outcome run = pamcheck({"--dot", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\"s0_auth_0\" -> \"s0_auth_denied\" [label=\"jump 3 beyond the level: "
                           "denies\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\\nauth optional\\npam_\\\"odd\\\\name.so\\nproblem: "), std::string::npos)
        << run.out;
    // A chain that falls back to "other" says so; one with no lines at all too.
    EXPECT_NE(run.out.find("account (pam_sm_acct_mgmt): the lines of \\\"other\\\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("no lines: every call is denied"), std::string::npos) << run.out;
}

// The drawing left out arguments (pin=1111 and pin=2222 looked the same),
// did not mark a misspelt control or a missing module on its node, and
// laid several services out side by side in one row of every chain.
TEST(PamcheckProgram, DotShowsArgumentsMarksProblemsAndStacksChainsInColumns)
{
    sysroot::TempDir dir;
    const std::string enye = "\xc3\xb1";
    std::string thirty;
    for (int i = 0; i < 30; ++i) {
        thirty += enye;
    }
    lay_out(dir, {{"svc", "auth requried pam_script.so pin=1111\n"
                          "auth required pam_script.so pin=2222 "
                          "file=/system/etc/a-very-long-directory/trusted.users\n"
                          "auth optional pam_absent.so " + thirty + " ctl=\x1b[2J\n"
                          "account required pam_script.so\n"},
                  {"two", "auth required pam_script.so\n"}});
    proc::Outcome run = pamcheck({"--dot", "--confdir", dir.path(), "svc", "two"});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::string &g = run.out;
    std::string eleven;
    std::string twelve;
    for (int i = 0; i < 11; ++i) {
        eleven += enye;
    }
    twelve = eleven + enye;
    const std::vector<std::string> parts = {
        // The misspelt control and the missing module, outlined with their code.
        "\"s0_auth_0\" [label=\"svc:1\\nauth [requried]\\npam_script.so\\npin=1111\\nproblem: unknown-control\", color=red",
        "\"s0_auth_2\" [label=\"svc:3\\nauth optional\\npam_absent.so\\n",
        // Long arguments keep their start and end, whole characters; a
        // control is still written out.
        "\\npam_script.so\\npin=2222\\nfile=/syste\xe2\x80\xa6rusted.users\"]",
        "\\n" + eleven + "\xe2\x80\xa6" + twelve + "\\nctl=\\\\x1b[2J\\nproblem: module-missing\", color=red",
        // The chains of a service one below the other, in operation order;
        // the services side by side in the order named.
        "\"s0_auth_denied\" -> \"s0_setcred_start\" [style=invis]",
        "\"s0_setcred_granted\" -> \"s0_account_start\" [style=invis]",
        "{ rank=same; \"s0_auth_start\"; \"s1_auth_start\"; }",
        "\"s0_auth_start\" -> \"s1_auth_start\" [style=invis]",
    };
    for (const std::string &part : parts) {
        EXPECT_NE(g.find(part), std::string::npos) << "no " << part << " in\n" << g;
    }
    // Only the faulty lines are outlined: both auth and set credentials
    // draw them.
    EXPECT_EQ(count_of(g, "color=red, penwidth=2"), 4u) << g;
    EXPECT_EQ(count_of(g, "\\npin=2222\\nfile=/syste\xe2\x80\xa6rusted.users\"];"), 2u) << g;
}

TEST(PamcheckProgram, DotOutputRendersWithGraphviz)
{
    if (std::string(PAM_TEST_DOT).empty()) {
        GTEST_SKIP() << "Graphviz's dot is not installed: the drawing is not rendered";
    }
    sysroot::TempDir dir;
    lay_out(dir, drawn_stack());
    lay_out(dir, {{"two", "auth [success=done new_authtok_reqd=reset default=1] pam_script.so\n"
                          "auth substack extra\n"}});
    proc::Outcome run = pamcheck({"--dot", "--confdir", dir.path(), "svc", "two"});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    std::string graph = dir.write("stack.dot", run.out);
    proc::Options host;
    host.through_emulator = false;  // Graphviz is a program of the build machine
    proc::Outcome svg = proc::run({PAM_TEST_DOT, "-Tsvg", graph}, host);
    EXPECT_EQ(svg.exit_status, 0) << svg.err;
    EXPECT_EQ(svg.err, "") << "dot warned about the graph";
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    EXPECT_NE(svg.out.find("include common"), std::string::npos);

    // Four services' auth chains fit a 1920 by 1080 screen (at 96 pixels
    // to the inch, 1440 by 810 points); side by side in one row of every
    // chain, four services took 14903 by 2295 pixels.
    lay_out(dir, {{"three", "auth requried pam_script.so file=/system/etc/wheel.users\n"
                            "auth substack extra\n"},
                  {"four", "auth required pam_absent.so secret=/system/etc/otp/keys digits=6\n"
                           "auth include common\n"},
                  {"five", "auth [success=done default=die] pam_script.so pin=1111\n"}});
    proc::Outcome four = pamcheck({"--dot", "--operation", "auth", "--confdir", dir.path(), "svc",
                                   "three", "four", "five"});
    ASSERT_EQ(four.exit_status, 1) << four.out << four.err;
    proc::Outcome four_svg = proc::run({PAM_TEST_DOT, "-Tsvg", dir.write("four.dot", four.out)}, host);
    ASSERT_EQ(four_svg.exit_status, 0) << four_svg.err;
    EXPECT_EQ(four_svg.err, "") << "dot warned about the graph";
    size_t at = four_svg.out.find("<svg width=\"");
    ASSERT_NE(at, std::string::npos) << four_svg.out;
    double width = 0;
    double height = 0;
    ASSERT_EQ(std::sscanf(four_svg.out.c_str() + at, "<svg width=\"%lfpt\" height=\"%lfpt\"", &width,
                          &height),
              2);
    EXPECT_LE(width, 1440.0);
    EXPECT_LE(height, 810.0);
}

}  // namespace

// Escape sequences in a configuration went to the reviewer's terminal raw:
// a configuration could retitle the window, clear the screen or hide its
// own lines. Arguments, controls, module names, include targets and the
// library's messages about them now show each control written out; only
// pamcheck's own colour reaches the terminal.
TEST(PamcheckProgram, ConfigurationEscapesNeverReachTheTerminal)
{
    sysroot::TempDir dir;
    lay_out(dir, {{"svc", "auth required pam_script.so title=\033]0;owned\007 \033[2J\n"
                          "auth [success=ok\033[8m default=bad] pam_script.so\n"
                          "auth required pam_\033[1Anothere.so\n"
                          "auth include inc\033[Kluded\n"
                          "auth optional pam_script.so \xc2\x9b" "31m \xe2\x80\xae" "olleh \x9b" "2J\n"
                          "auth optional pam_script.so user=ro\xe2\x80\x8bot\n"}});
    std::string screen = pamcheck_on_terminal(
        {"--confdir", dir.path(), "--simulate", "pam_script=success", "--who-can-pass", "auth", "svc"});
    ASSERT_NE(screen.find("\033[1m"), std::string::npos) << "pamcheck's own colour stays";
    std::string rest = screen;
    for (const char *colour : {"\033[1m", "\033[31m", "\033[32m", "\033[33m", "\033[2m", "\033[0m"}) {
        for (size_t at; (at = rest.find(colour)) != std::string::npos;) {
            rest.erase(at, std::strlen(colour));
        }
    }
    for (char c : rest) {
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\r') << "control byte " << int{byte};
        EXPECT_NE(byte, 0x7f);
        EXPECT_NE(byte, 0x9b) << "a byte a terminal may take as an escape";
    }
    EXPECT_EQ(rest.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(rest.find("\xe2\x80\xae"), std::string::npos);
    for (const char *shown : {"title=\\x1b]0;owned\\x07 \\x1b[2J",       // arguments
                              "[success=ok\\x1b[8m default=bad]",         // control
                              "pam_\\x1b[1Anothere.so",                   // module name
                              "the file \"inc\\x1b[Kluded\" this line includes",  // include target
                              "\\u009b31m \\u202eolleh \\x9b2J",
                              "user=ro\\u200bot"}) {  // reads as "user=root" unless marked
        EXPECT_NE(rest.find(shown), std::string::npos) << shown << "\n" << rest;
    }
    proc::Outcome json = pamcheck({"--json", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(json.out.find('\033'), std::string::npos);
    EXPECT_NE(json.out.find("title=\\u001b]0;owned\\u0007"), std::string::npos) << json.out;
    // The graph's labels show the same text (DOT doubles the backslash).
    proc::Outcome dot = pamcheck({"--dot", "--confdir", dir.path(), "svc"});
    for (char c : dot.out) {
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7f && byte != 0x9b) || c == '\n') << int{byte};
    }
    EXPECT_EQ(dot.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(dot.out.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(dot.out.find("pam_\\\\x1b[1Anothere.so"), std::string::npos) << dot.out;
}

// Tools read the document by its schema: every fixture's problems, the
// explanation, a simulation, a policy and several services at once (one
// unreadable) are held against the schema in docs/, by a validator that
// checks the schema itself first.
TEST(PamcheckProgram, JsonDocumentsFollowTheDocumentedSchema)
{
    if (std::string(PAM_TEST_JSON_VALIDATOR).empty()) {
        GTEST_SKIP() << "no Python with jsonschema: the documents are not validated";
    }
    sysroot::TempDir out;
    std::vector<std::string> documents;
    auto keep = [&](const std::string &name, const proc::Outcome &run) {
        EXPECT_NE(run.exit_status, 2) << name << "\n" << run.err;
        documents.push_back(out.write(name + ".json", run.out));
    };
    for (const Fixture &f : fixtures()) {
        sysroot::TempDir dir;
        lay_out(dir, f.files);
        keep(f.name, pamcheck({"--json", "--confdir", dir.path(), "svc"}));
    }
    sysroot::TempDir dir;
    lay_out(dir, drawn_stack());
    lay_out(dir, {{"bad", "auth requried pam_script.so\n"}});
    keep("simulated", pamcheck({"--json", "--simulate", "pam_script=auth_err", "--confdir",
                                dir.path(), "svc"}));
    keep("policy", pamcheck({"--json", "--lint", "--who-can-pass", "auth", "--confdir",
                             dir.path(), "svc"}));
    proc::Outcome several = pamcheck({"--json", "--confdir", dir.path(), "svc", "bad", "absent"});
    keep("several", several);
    // The place is a file and a line; a problem about a whole service has neither.
    EXPECT_NE(several.out.find("\"service\":\"bad\",\"file\":\"" + dir.path() +
                               "/bad\",\"line\":1,\"where\":\"" + dir.path() + "/bad:1\",\"code\":\"unknown-control\""),
              std::string::npos)
        << several.out;
    EXPECT_NE(several.out.find("\"service\":\"absent\",\"file\":null,\"line\":null,\"where\":\"absent\","),
              std::string::npos)
        << several.out;
    EXPECT_EQ(several.out.rfind("{\"schema\":1,\"services\":[", 0), 0u) << several.out;

    std::vector<std::string> argv{PAM_TEST_JSON_VALIDATOR, PAM_TEST_JSON_VALIDATE_SCRIPT,
                                  PAM_TEST_JSON_SCHEMA};
    argv.insert(argv.end(), documents.begin(), documents.end());
    proc::Options host;
    host.through_emulator = false;  // the validator is a program of the build machine
    proc::Outcome valid = proc::run(argv, host);
    EXPECT_EQ(valid.exit_status, 0) << valid.err << valid.out;

    // The validator is not lenient: a document with a problem's place in
    // one string alone, as the first version wrote it, fails.
    std::string old = several.out;
    size_t at = old.find("\"file\":null,\"line\":null,");
    ASSERT_NE(at, std::string::npos);
    old.replace(at, std::strlen("\"file\":null,\"line\":null,"), "");
    argv.resize(3);
    argv.push_back(out.write("old.json", old));
    EXPECT_EQ(proc::run(argv, host).exit_status, 1);
}

// JSON wrote every byte above 0x7f as \u00XX: "Contraseña" read back as
// "ContraseÃ±a". UTF-8 now goes out as itself; a byte that is not UTF-8
// becomes the escape \ufffd and the document counts such bytes.
TEST(PamcheckProgram, JsonKeepsUtf8ArgumentsAndMarksBytesThatAreNotText)
{
    sysroot::TempDir dir;
    // Split before the "a", which is a hex digit and would otherwise be taken into the escape
    // \xb1.
    const std::string spanish = "Contrase\xc3\xb1" "a";
    const std::string cyrillic = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c";
    const std::string emoji = "\xf0\x9f\x94\x91";
    // The arguments cover UTF-8 sequences of two and four bytes, and 0xff, which cannot occur in
    // UTF-8.
    lay_out(dir, {{"svc", "auth required pam_script.so prompt=" + spanish + " " + cyrillic + " " +
                              emoji + " bad=\xff\n"}});
    proc::Outcome json = pamcheck({"--json", "--confdir", dir.path(), "svc"});
    EXPECT_EQ(json.exit_status, 0) << json.out;
    EXPECT_NE(json.out.find("\"arguments\":[\"prompt=" + spanish + "\",\"" + cyrillic + "\",\"" +
                            emoji + "\",\"bad=\\ufffd\"]"),
              std::string::npos)
        << json.out;
    // The line is written twice (authenticate and set credentials).
    EXPECT_NE(json.out.find("\"invalid_utf8_bytes\":2}"), std::string::npos) << json.out;
    // The plain text keeps the same valid characters but writes the bad byte as \xff, so its value
    // can still be read there, whereas JSON gives only the replacement and the count.
    proc::Outcome text = pamcheck({"--confdir", dir.path(), "svc"});
    EXPECT_NE(text.out.find("prompt=" + spanish + " " + cyrillic + " " + emoji + " bad=\\xff"),
              std::string::npos)
        << text.out;
}
