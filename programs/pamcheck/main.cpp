// pamcheck: what a service's authentication stack does, read with the
// library's own reader and walked with its own walker, nothing run.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "show/dot_writer.h"
#include "show/explain.h"
#include "read/image_target.h"
#include "show/json_problems.h"
#include "check/lint.h"
#include "util/pam_paths.h"
#include "walk/simulate.h"
#include "show/visible_text.h"

namespace {

// The help text promises these values to callers. Inside the program kExitClean also means "carry
// on" when an option function returns it.
constexpr int kExitClean = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

// The machine names are listed again in the message of check_options, and the exit statuses in the
// constants above: change them together.
const char kHelp[] =
    "Usage: pamcheck [OPTION]... SERVICE...\n"
    "Shows what the authentication stack of each SERVICE does, reading the\n"
    "configuration exactly as the library does. Modules are not loaded: each\n"
    "module file is checked instead (it exists, is a regular file, is an ELF\n"
    "shared object for this machine and exports the entry function its type needs).\n"
    "\n"
    "What is in effect (default): for each of the six operations, the chain of\n"
    "lines with their origin (file:line, through includes and substacks), type,\n"
    "control as written and in words, module path as resolved, and arguments.\n"
    "What is wrong (always): each problem with file:line and a reason.\n"
    "\n"
    "Options:\n"
    "  --confdir DIR        read the service files in DIR instead of the system's\n"
    "  --root DIR           check the system image below DIR: its configuration\n"
    "                       directory and its modules\n"
    "  --load               load the modules through the library's loader, as a\n"
    "                       start would (runs their constructors)\n"
    "  --lint               print the problems only\n"
    "  --simulate SCRIPT    walk the chains with stand-ins for the modules and print\n"
    "                       the trace; SCRIPT is MODULE=CODE,... where MODULE is a\n"
    "                       module name (pam_example_deny) or a line (FILE:LINE)\n"
    "                       and CODE a result token (auth_err, ignore, ...);\n"
    "                       unnamed modules succeed\n"
    "  --operation OP       simulate (or draw) OP only: auth, setcred, account,\n"
    "                       open_session, close_session or password (set\n"
    "                       credentials and close session run after the operation\n"
    "                       whose results they use)\n"
    "  --who-can-pass OP    try every combination of success and failure of the\n"
    "                       chain's modules (up to 16) and print the minimal sets\n"
    "                       of modules whose success grants OP\n"
    "  --json               one JSON document instead of text\n"
    "  --dot                a Graphviz graph of each chain instead of text: lines as\n"
    "                       nodes, what each result does as edges (ok, ignore, bad,\n"
    "                       jump N, done, die, reset) down to a granted and a denied\n"
    "                       end, includes and substacks as clusters with the\n"
    "                       file:line that opened them, each service a column; with\n"
    "                       --operation, that chain only\n"
    "                       (pamcheck --dot login | dot -Tsvg >login.svg)\n"
    "  --machine NAME       judge module files as built for NAME (x86_64, aarch64,\n"
    "                       arm, i386, riscv64), on Linux or Android by the image;\n"
    "                       with --root, taken from the image's modules when not given\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status: 0 no problem found, 1 problems found, 2 usage error or\n"
    "unreadable root.\n";

// Nothing here is owned: the texts point into argv or, for a root's configuration directory, into
// the Text that main keeps.
struct Settings {
    CheckSettings check{};
    bool lint_only = false;
    bool json = false;
    bool dot = false;
    // Null means no simulation; any other pointer, even to a script naming no module, turns it on.
    const char *simulate = nullptr;
    // Also narrows what --dot draws, although the name speaks of simulation only.
    const Operation *simulate_only = nullptr;
    const Operation *who_can_pass = nullptr;
};

// One line saying what is wrong, and where the help is.
int usage_error(const char *message, const char *detail)
{
    // The second colon appears only with a detail: "pamcheck: unknown operation: foo", but
    // "pamcheck: no service named".
    std::fprintf(stderr, "pamcheck: %s%s%s\nTry 'pamcheck --help'.\n", message,
                 detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    return kExitUsage;
}

bool is_directory(const char *path)
{
    // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
    // examined does not.
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The configuration directory of a system image: the first of the
// library's two directories that the image has.
bool root_confdir(const char *root, Text &confdir)
{
    static constexpr const char *kDirectories[] = {PAM_CONFIG_D, PAM_CONFIG_DIST_D};
    for (const char *dir : kDirectories) {
        // Cleared on each turn, or the second candidate would be appended to the first. When
        // neither exists, `confdir` is left holding the last path tried.
        confdir.clear();
        confdir.add(root).add(dir);
        if (is_directory(confdir.c_str())) {
            return true;
        }
    }
    return false;
}

// The options as given, before any of them is checked against the others.
int read_options(int argc, char **argv, Settings &s)
{
    // Values from 256 up cannot collide with a character that getopt returns, such as ':' or '?'.
    // --help shares 'h' with -h, so both reach the same case.
    enum {
        kConfdir = 256, kRoot, kLoad, kLint, kSimulate, kOperation, kWho, kJson, kDot, kMachine,
        kHelpOpt = 'h', kVersion = 300
    };
    static const option kOptions[] = {
        {"confdir", required_argument, nullptr, kConfdir},
        {"root", required_argument, nullptr, kRoot},
        {"load", no_argument, nullptr, kLoad},
        {"lint", no_argument, nullptr, kLint},
        {"simulate", required_argument, nullptr, kSimulate},
        {"operation", required_argument, nullptr, kOperation},
        {"who-can-pass", required_argument, nullptr, kWho},
        {"json", no_argument, nullptr, kJson},
        {"dot", no_argument, nullptr, kDot},
        {"machine", required_argument, nullptr, kMachine},
        {"help", no_argument, nullptr, kHelpOpt},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    int option_char;
    // The messages are pamcheck's own: getopt's would make two lines of one fault.
    opterr = 0;
    // The leading colon in the option string makes getopt return ':' for a missing value, which
    // would otherwise look like an unknown option. By default getopt_long also moves service names
    // behind the options, so they can stand anywhere on the command line.
    while ((option_char = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (option_char) {
        case kConfdir:
            s.check.confdir = optarg;
            break;
        case kRoot:
            s.check.root = optarg;
            break;
        case kLoad:
            s.check.load = true;
            break;
        case kLint:
            s.lint_only = true;
            break;
        case kSimulate:
            s.simulate = optarg;
            break;
        case kOperation:
        case kWho: {
            // Both options take the same operation names and differ only in which setting receives
            // the result.
            const Operation *op = operation_named(optarg);
            if (op == nullptr) {
                return usage_error("unknown operation", optarg);
            }
            (option_char == kWho ? s.who_can_pass : s.simulate_only) = op;
            break;
        }
        case kJson:
            s.json = true;
            break;
        case kDot:
            s.dot = true;
            break;
        case kMachine:
            s.check.machine = optarg;
            break;
        case kHelpOpt:
            std::fputs(kHelp, stdout);
            // Stops the reading at once, so options after --help are never looked at. parse()
            // hands the -1 on, and main turns it into exit status 0.
            return -1;
        case kVersion:
            std::fputs("pamcheck " PAMCHECK_VERSION "\n", stdout);
            return -1;
        case ':':
            // Only long options take a value, and one is missing only when the option is the last
            // argument. optind then stands just past it.
            return usage_error("option needs a value", argv[optind - 1]);
        default:
            return usage_error("unknown option", argv[optind - 1]);
        }
    }
    return kExitClean;
}

// The options checked against each other and against the file system; a
// root names the configuration directory kept in `confdir`.
int check_options(Settings &s, Text &confdir)
{
    // Has to come before the root's directory is stored in check.confdir below; after that, every
    // --root would look like a conflict with --confdir.
    if (s.check.confdir != nullptr && s.check.root != nullptr) {
        return usage_error("--confdir and --root exclude each other", nullptr);
    }
    if (s.check.root != nullptr) {
        // A directory needs read permission to be listed and execute permission to reach what is
        // in it, so both are asked for.
        if (!is_directory(s.check.root) || access(s.check.root, R_OK | X_OK) != 0) {
            return usage_error("root cannot be read", s.check.root);
        }
        if (!root_confdir(s.check.root, confdir)) {
            Text tried;
            tried.addf("%s (looked for %s%s and %s%s)", s.check.root, s.check.root, PAM_CONFIG_D,
                       s.check.root, PAM_CONFIG_DIST_D);
            return usage_error("root has no configuration directory", tried.c_str());
        }
        // Borrows the buffer of `confdir`, which must stay alive and unchanged for as long as the
        // settings are used. From here on a root is read like a --confdir.
        s.check.confdir = confdir.c_str();
        if (s.check.load) {
            return usage_error("--load cannot load the modules of another root", nullptr);
        }
    }
    if (s.check.confdir != nullptr && !is_directory(s.check.confdir)) {
        return usage_error("configuration directory cannot be read", s.check.confdir);
    }
    if (s.dot && (s.json || s.lint_only || s.simulate != nullptr || s.who_can_pass != nullptr)) {
        return usage_error("--dot draws the stack only: no --json, --lint, --simulate or "
                           "--who-can-pass with it",
                           nullptr);
    }
    // Fills check.target, from which main builds its ModuleFiles, so this has to succeed before
    // any module is judged.
    if (!image_target(s.check.root, s.check.machine, s.check.target)) {
        return usage_error("unknown machine (x86_64, aarch64, arm, i386 or riscv64)",
                           s.check.machine);
    }
    // --operation without a script still asks for a simulation, so the pointer is made non-null.
    // With --dot it only picks the chain to draw.
    if (s.simulate_only != nullptr && s.simulate == nullptr && !s.dot) {
        s.simulate = "";
    }
    return kExitClean;
}

// The whole command line: kExitClean with the settings and the index of the
// first service name, -1 once the help has been shown, else the usage exit.
int parse(int argc, char **argv, Settings &s, Text &confdir, int &first_service)
{
    const int read = read_options(argc, argv, s);
    if (read != kExitClean) {
        return read;
    }
    // optind is getopt's global and means the first service name only once read_options has run to
    // its end. This test comes before check_options, so a missing name is reported ahead of
    // conflicting options.
    if (optind >= argc) {
        return usage_error("no service named", nullptr);
    }
    first_service = optind;
    return check_options(s, confdir);
}

// The operations a simulation runs: those asked for, each after the one
// whose recorded results it replays.
size_t simulated_choices(const Settings &s, int choices[6])
{
    // Without --operation all six run, in the order of their numbers 1 to 6; the caller's array
    // needs room for that many.
    if (s.simulate_only == nullptr) {
        for (int i = 0; i < 6; ++i) {
            choices[i] = i + 1;
        }
        return 6;
    }
    int choice = s.simulate_only->choice;
    // The partner goes first because its recorded results are what the second one replays: asking
    // for close_session alone gives two entries, its partner and then itself.
    if (s.simulate_only->partner != 0) {
        choices[0] = s.simulate_only->partner;
        choices[1] = choice;
        return 2;
    }
    choices[0] = choice;
    return 1;
}

// Checks one service; returns the number of problems found.
size_t check_service(const char *service, const Settings &s, const SimulationScript &script,
                     Output &out)
{
    InspectedStack stack;
    // A failed load does not end the check: it is flagged in the output below, and the problems
    // are still looked for and counted.
    stack.load(service, s.check);
    out.service = stack.service();
    // The object opened here stays open until the end of the function, so whatever the calls in
    // between write becomes part of this service's entry.
    if (out.json) {
        out.writer.begin_object().field("service", stack.service());
        out.writer.flag("readable", stack.load_result() == PAM_SUCCESS);
    } else {
        out.text.addf("%sservice %s%s%s\n", out.bold(), visible(stack.service()).c_str(), out.plain(),
                      stack.load_result() == PAM_SUCCESS ? "" : " (configuration cannot be used)");
    }
    // --lint leaves out this explanation only; a simulation or --who-can-pass asked for with it is
    // still printed.
    if (!s.lint_only) {
        explain_service(stack, out);
    }
    // One walk serves the problem check, the simulation and --who-can-pass. It is built on
    // `stack`, so it is declared after it and destroyed before it.
    StandInWalk walk(stack);
    Problems problems;
    Text notes;
    // Runs whatever the options are, since the number of problems decides the exit status.
    lint_service(stack, walk, problems, notes);
    write_problems(problems, notes, out);
    if (s.simulate != nullptr) {
        int choices[6];
        size_t count = simulated_choices(s, choices);
        simulate_service(stack, walk, script, choices, count, out);
    }
    if (s.who_can_pass != nullptr) {
        who_can_pass(stack, walk, s.who_can_pass->choice, out);
    }
    if (out.json) {
        out.writer.end_object();
    }
    return problems.all().size();
}

// Draws one service into the graph, each line with a problem marked;
// returns the number of problems found, which also decide the exit status.
size_t draw_service(const char *service, const Settings &s, DotDrawing &drawing)
{
    InspectedStack stack;
    stack.load(service, s.check);
    StandInWalk walk(stack);
    Problems problems;
    Text notes;
    lint_service(stack, walk, problems, notes);
    LineMarks marks;
    for (const Problem &p : problems.all()) {
        // Only a problem with a line has a node to mark, and its `where` is then the "file:line"
        // text. Problems of a whole file or service are not marked but still count in the result.
        if (p.line > 0) {
            marks.add(p.where, p.code);
        }
    }
    // All marks are in before this call, and the drawing gets them only after it.
    marks.seal();
    drawing.service(stack, s.simulate_only, marks);
    return problems.all().size();
}

int draw_services(const Settings &s, int first_service, int argc, char **argv)
{
    Text graph;
    DotDrawing drawing(graph);
    size_t problems = 0;
    for (int i = first_service; i < argc; ++i) {
        problems += draw_service(argv[i], s, drawing);
    }
    // Comes after the last service and before the graph is written, since the services share one
    // drawing.
    drawing.finish();
    std::fwrite(graph.c_str(), 1, graph.size(), stdout);
    return problems == 0 ? kExitClean : kExitProblems;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings;
    Text confdir;
    int first_service = 0;
    int parsed = parse(argc, argv, settings, confdir, first_service);
    if (parsed != kExitClean) {
        // A negative result means the help or version was printed, which is a success for the
        // caller; 2 passes through as it is.
        return parsed < 0 ? kExitClean : parsed;
    }
    // check_options has already refused --dot together with the options handled below, so nothing
    // asked for is skipped by leaving here.
    if (settings.dot) {
        return draw_services(settings, first_service, argc, argv);
    }
    SimulationScript script;
    Text reason;
    // Parsed once for all services and before anything is printed, so a bad script leaves standard
    // output empty.
    if (settings.simulate != nullptr && !script.parse(settings.simulate, reason)) {
        return usage_error("bad simulation script", reason.c_str());
    }
    // Each module file is read once, however many services name it.
    ModuleFiles module_files(settings.check.target);
    // The pointer is lent to every stack loaded in the loop, so `module_files` has to outlive it.
    settings.check.files = &module_files;
    Output out;
    out.json = settings.json;
    // Colour is for a terminal only: output sent to a pipe or a file stays plain, and JSON never
    // gets any.
    out.colour = !settings.json && isatty(STDOUT_FILENO) != 0;
    if (out.json) {
        out.writer.begin_object().field("schema", kJsonSchemaVersion).key("services").begin_array();
        // A second writer with an array of its own, kept open across the loop. "services" is still
        // open in the main writer at that time, so the combined list is gathered apart and put in
        // as raw text afterwards.
        out.all_problems.begin_array();
    }
    size_t problems = 0;
    for (int i = first_service; i < argc; ++i) {
        problems += check_service(argv[i], settings, script, out);
    }
    if (out.json) {
        out.all_problems.end_array();
        out.writer.end_array().key("problems").raw(out.all_problems_text);
        // Bytes of configuration text that were no UTF-8, each shown as U+FFFD.
        out.writer.field("invalid_utf8_bytes", out.writer.replaced()).end_object();
        out.json_text.add('\n');
    }
    // Everything is gathered first and written in one go, with its size given, once all services
    // are done.
    const Text &document = out.json ? out.json_text : out.text;
    std::fwrite(document.c_str(), 1, document.size(), stdout);
    // The count is summed over all services, so a single problem in one of them makes the status
    // 1.
    return problems == 0 ? kExitClean : kExitProblems;
}
