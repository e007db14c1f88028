// The configuration reader: choosing the layout, finding files, assembling
// and parsing lines, includes and substacks, and the chains they produce.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "log_capture.h"
#include "config/pam_conf_line.h"
#include "config/pam_conf_stream.h"
#include "run_process.h"
#include "stdio_conf_line.h"
#include "sysroot.h"

using chainfx::args_of;
using chainfx::chain;
using chainfx::symbol_of;
using chainfx::logged;

namespace {

// Tests append a file name to this without adding a separator, so the value has to end in a slash.
const std::string kModuleDir = PAM_MODULE_DIR;
// The text that stands for PAM_ABORT in the log. It appears in brackets after "_pam_init_handlers:
// " and bare after the path of a nested file that could not be read.
const std::string kAbort = "Critical error - immediate abort";

// One handler in a line of text: kind letter (M module, Q silent module,
// F must-fail, S substack), level, short name and arguments.
std::string brief(const handler *h)
{
    // The index is the numeric value of handler_kind, so the letters follow the order of those
    // constants: 0 prints M, 1 prints F, 2 prints S and 3 prints Q. A value outside 0 to 3 prints
    // "?" instead of reading past the letters. Renumbering the kinds means reordering this string.
    static const char kKinds[] = "MFSQ";
    std::string out(1, h->handler_kind >= 0 && h->handler_kind < 4 ? kKinds[h->handler_kind] : '?');
    // A handler whose registration failed stays in its chain without a name, so a null mod_name
    // has to be printable. FailedRegistrationStopsTheFile relies on the "(null)" text.
    out += std::to_string(h->stack_level) + ":" + (h->mod_name ? h->mod_name : "(null)") + "(";
    for (int i = 0; i < h->argc; ++i) {
        // Wrapping the argument in std::string makes the plus a concatenation, since the separator
        // before it is a bare character pointer. Arguments are not quoted: x followed by "y z"
        // prints as "x,y z".
        out += (i ? "," : "") + std::string(h->argv[i]);
    }
    return out + ")";
}

std::vector<std::string> briefs(handler *head)
{
    // An absent chain gives an empty vector, so tests can compare it with {} instead of checking
    // the head pointer first.
    std::vector<std::string> out;
    for (handler *h : chain(head)) {
        out.push_back(brief(h));
    }
    return out;
}

using Briefs = std::vector<std::string>;

// An action table: every entry `fallback` except the listed ones.
std::vector<int32_t> table(int32_t fallback, std::map<int, int32_t> set = {})
{
    // One entry per PAM result code, with the code as index. For example table(ACTION_BAD, {{0,
    // 2}}) is bad everywhere except at code 0, where the 2 is a jump count rather than a named
    // action.
    std::vector<int32_t> out(PAM_RESULT_COUNT, fallback);
    for (auto [code, action] : set) {
        // The subscript is unchecked, so a listed code has to be below PAM_RESULT_COUNT.
        out[static_cast<size_t>(code)] = action;
    }
    return out;
}

// Copies the handler's array into a vector, so that EXPECT_EQ compares the values entry by entry,
// where two arrays would decay to pointers, and prints both tables when they differ.
std::vector<int32_t> actions_of(const handler *h)
{
    return {h->actions, h->actions + PAM_RESULT_COUNT};
}

// Gives each test an empty system configuration, an empty log and a configuration directory of its
// own. Tests that set confdir to this directory are cut off from the system directories; those
// that leave it out read the files placed through sysroot.
class ConfigReader : public ::testing::Test {
protected:
    // The system paths and the captured log outlive a single test, so both are emptied first. The
    // exact message counts below depend on it.
    void SetUp() override
    {
        sysroot::clear_config();
        logcap::clear();
    }
    // Files left under the system paths would change which layout the next reader of them chooses,
    // so they go even when the test has failed.
    void TearDown() override { sysroot::clear_config(); }

    // Writes the service file "svc" into the configuration directory and
    // reads the configuration of a handle that names that directory.
    int load(TestHandle &h, const std::string &svc_text)
    {
        // Replaces the previous "svc", so a test can load several versions with one handle. No
        // "other" file is made here: a test that counts messages either writes one or expects the
        // complaint about the missing default.
        dir.write("svc", svc_text);
        return _pam_init_handlers(h.get());
    }

    // Created anew with each test object, because gtest builds one fixture per test. Handles keep
    // using its path, so they are declared inside the test body and end before it.
    sysroot::TempDir dir;
};

}  // namespace

// ---- the layout and the files read -------------------------------------

TEST_F(ConfigReader, ChainsOfPerServiceFileAreExactlyAsWritten)
{
    // The confdir has to be this fixture's directory, since load() writes "svc" there.
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    std::string absolute = kModuleDir + "pam_script.so";
    // Seven lines, five of them rules. Together they cover the comment, the blank line, the silent
    // dash, a bracketed control, an absolute module path, a bracketed argument holding a space,
    // and a type and control word in capitals.
    ASSERT_EQ(load(h, "# a comment line\n"
                      "   \t\n"
                      "auth      required    pam_script.so auth=success name=a\n"
                      "-session  optional    pam_missing.so\n"
                      "account   [success=ok default=die] pam_script.so\n"
                      "password  sufficient  " + absolute + " x [y z]\n"
                      "AUTH REQUISITE pam_authonly.so\n"),
              PAM_SUCCESS)
        << logcap::dump();
    EXPECT_EQ(h.table().handlers_loaded, 1);

    chain_set &c = h.service_chains();
    // One auth line is registered twice, for authenticate and for setcred, and one session line
    // for both opening and closing. Account and password lines fill a single chain each.
    EXPECT_EQ(briefs(c.authenticate),
              (Briefs{"M0:pam_script(auth=success,name=a)", "M0:pam_authonly()"}));
    EXPECT_EQ(briefs(c.setcred),
              (Briefs{"M0:pam_script(auth=success,name=a)", "M0:pam_authonly()"}));
    EXPECT_EQ(briefs(c.open_session), (Briefs{"Q0:pam_missing()"}));
    EXPECT_EQ(briefs(c.close_session), (Briefs{"Q0:pam_missing()"}));
    EXPECT_EQ(briefs(c.acct_mgmt), (Briefs{"M0:pam_script()"}));
    EXPECT_EQ(briefs(c.chauthtok), (Briefs{"M0:pam_script(x,y z)"}));
    EXPECT_EQ(chainfx::handler_count(h.other_chains()), 0u);

    // The control words as action tables: required and requisite accept codes 0 and 12, ignore 25
    // and differ only in the fallback, bad against die. Code 12 is the one a bracketed control
    // spells new_authtok_reqd.
    const auto required = table(ACTION_BAD, {{0, ACTION_OK}, {12, ACTION_OK}, {25, ACTION_IGNORE}});
    const auto requisite = table(ACTION_DIE, {{0, ACTION_OK}, {12, ACTION_OK}, {25, ACTION_IGNORE}});
    EXPECT_EQ(actions_of(c.authenticate), required);
    EXPECT_EQ(actions_of(c.setcred), required);
    EXPECT_EQ(actions_of(c.authenticate->next), requisite);
    EXPECT_EQ(actions_of(c.open_session), table(ACTION_IGNORE, {{0, ACTION_OK}, {12, ACTION_OK}}));
    // With "[success=ok default=die]" the default fills each code the bracket leaves out. Code 12
    // therefore dies here, although the simple word required would accept it.
    EXPECT_EQ(actions_of(c.acct_mgmt), table(ACTION_DIE, {{0, ACTION_OK}}));
    EXPECT_EQ(actions_of(c.chauthtok),
              table(ACTION_IGNORE, {{0, ACTION_DONE}, {12, ACTION_DONE}}));

    // Compares the stored function with the symbol looked up in the module itself, so that a
    // handler in the right chain but bound to the wrong entry point is noticed.
    EXPECT_EQ(reinterpret_cast<void *>(c.authenticate->func),
              symbol_of(absolute, "pam_sm_authenticate"));
    EXPECT_EQ(reinterpret_cast<void *>(c.setcred->func), symbol_of(absolute, "pam_sm_setcred"));
    EXPECT_EQ(reinterpret_cast<void *>(c.acct_mgmt->func), symbol_of(absolute, "pam_sm_acct_mgmt"));
    EXPECT_EQ(reinterpret_cast<void *>(c.chauthtok->func), symbol_of(absolute, "pam_sm_chauthtok"));
    // The module of the dash line is missing: its handler is still chained, just without a
    // function to call.
    EXPECT_EQ(c.open_session->func, nullptr);
    EXPECT_NE(c.authenticate->next->func, nullptr);
    // pam_authonly.so has no pam_sm_setcred. Only the setcred handler is left without a function;
    // its authenticate handler, checked just above, works.
    EXPECT_EQ(c.setcred->next->func, nullptr);

    // The relative and the absolute spelling share one entry.
    ASSERT_EQ(h.table().modules_used, 3);
    // Three modules fit the four places the table starts with: pam_script, pam_missing and
    // pam_authonly. The missing one takes a place as well, and pam_script comes first because its
    // line does.
    EXPECT_EQ(h.table().modules_allocated, 4);
    EXPECT_STREQ(h.table().modules[0].path, absolute.c_str());

    // The silent missing module says nothing.
    auto lines = logcap::lines();
    // The two messages are the unresolved setcred of pam_authonly and the absent default file.
    // Nothing is left over for pam_missing.
    ASSERT_EQ(lines.size(), 2u) << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, "unable to resolve symbol: pam_sm_setcred"));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_init_handlers: no default config other"));
}

TEST_F(ConfigReader, SingleFileIsUsedWithoutDirectoriesAndLinesPickTheirService)
{
    // In the single file each line begins with a service name. "svc" and "SVC" both match the
    // handle's service, "OTHER" goes to the default chains, and the line for "another" is dropped.
    // The last line has a service and nothing else.
    sysroot::write_file(PAM_CONFIG, "svc auth required pam_script.so a\n"
                                    "OTHER account required pam_script.so b\n"
                                    "another auth required pam_script.so c\n"
                                    "SVC Password Required pam_script.so d\n"
                                    "svc\n");
    TestHandle h({.service = "svc"});
    ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS) << logcap::dump();
    // The bare "svc" line has no type, so it ends up in the auth chains, after the real auth line,
    // as a handler that fails.
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"M0:pam_script(a)", "F0:<*unknown module*>()"}));
    EXPECT_EQ(briefs(h.service_chains().chauthtok), (Briefs{"M0:pam_script(d)"}));
    EXPECT_EQ(briefs(h.other_chains().acct_mgmt), (Briefs{"M0:pam_script(b)"}));
    // Two lines in authenticate, the same two in setcred and one in chauthtok make five.
    EXPECT_EQ(chainfx::handler_count(h.service_chains()), 5u);
    EXPECT_EQ(chainfx::handler_count(h.other_chains()), 1u);
    EXPECT_TRUE(chainfx::all_actions(h.service_chains().authenticate->next, ACTION_BAD));
    EXPECT_TRUE(logged(LOG_ERR, "(svc) empty module type")) << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, "(svc) no control flag supplied"));
    EXPECT_TRUE(logged(LOG_ERR, "(svc) no module name supplied"));
    // All three come from the bare "svc" line. The single file needs no default file beside it, so
    // there is no complaint about that.
    EXPECT_EQ(logcap::count(), 3u) << logcap::dump();
}

TEST_F(ConfigReader, NoConfigurationAnywhereFailsWithOneMessage)
{
    TestHandle h({.service = "svc"});
    // No directory and no single file: the load aborts, and handlers_loaded stays 0, which leaves
    // the handle open to another try.
    EXPECT_EQ(_pam_init_handlers(h.get()), PAM_ABORT);
    auto lines = logcap::lines();
    ASSERT_EQ(lines.size(), 1u) << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, std::string("_pam_init_handlers: could not open ") + PAM_CONFIG));
    EXPECT_EQ(h.table().handlers_loaded, 0);
}

// Walks through the choice between the two directories and the single file. The module argument of
// a line names the file it came from, so the chains show which files were read.
TEST_F(ConfigReader, LayoutAndFileChoice)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;  // path -> one module argument
        Briefs conf_auth;
        Briefs other_auth;
    };
    const std::string etc = std::string(PAM_CONFIG_D) + "/";
    const std::string lib = std::string(PAM_CONFIG_DIST_D) + "/";
    // Builds the line in the per-service layout. The single file needs the service in front, which
    // the loop below adds.
    auto line = [](const std::string &arg) { return "auth required pam_script.so " + arg + "\n"; };
    const Case cases[] = {
        {"first directory wins over the single file",
         {{etc + "svc", "etc"}, {PAM_CONFIG, "single"}},
         {"M0:pam_script(etc)"},
         {}},
        {"first directory wins over the second",
         {{etc + "svc", "etc"}, {lib + "svc", "lib"}, {lib + "other", "lib-other"}},
         {"M0:pam_script(etc)"},
         {"M0:pam_script(lib-other)"}},
        {"each file falls back to the second directory",
         {{etc + "other", "etc-other"}, {lib + "svc", "lib"}},
         {"M0:pam_script(lib)"},
         {"M0:pam_script(etc-other)"}},
        {"second directory alone selects per-service files",
         {{lib + "svc", "lib"}, {PAM_CONFIG, "single"}},
         {"M0:pam_script(lib)"},
         {}},
        {"a missing service file leaves only the default chains",
         {{etc + "other", "etc-other"}},
         {},
         {"M0:pam_script(etc-other)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case has to clear away the files and
        // messages of the one before.
        sysroot::clear_config();
        logcap::clear();
        for (const auto &[path, arg] : c.files) {
            // The single file's lines carry the service first.
            sysroot::write_file(path, (path == PAM_CONFIG ? "svc " : "") + line(arg));
        }
        TestHandle h({.service = "svc"});
        // An assertion that fails here ends the whole test, not just the case, because the chains
        // checked below mean nothing after a failed load.
        ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS) << logcap::dump();
        EXPECT_EQ(briefs(h.service_chains().authenticate), c.conf_auth);
        EXPECT_EQ(briefs(h.other_chains().authenticate), c.other_auth);
    }
}

// A plain file stands where the first directory should be. If its mere existence selected the
// per-service layout, "svc" would be looked for beneath it and the single file would go unread.
TEST_F(ConfigReader, FirstDirectoryThatIsNotADirectoryIsPassedOver)
{
    // Only the parents are made: the last component of the path has to stay free for the plain
    // file.
    sysroot::make_dirs(sysroot::parent_dir(PAM_CONFIG_D));
    sysroot::write_file(PAM_CONFIG_D, "not a directory\n");
    sysroot::write_file(PAM_CONFIG, "svc account required pam_script.so single\n");
    TestHandle h({.service = "svc"});
    ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script(single)"}));
}

// The same names are placed in the system directory, so that a fallback to it would show up as
// handlers marked "system".
TEST_F(ConfigReader, ConfdirIsTheOnlyPlaceLookedAt)
{
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/svc", "auth required pam_script.so system\n");
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/other", "auth required pam_script.so system\n");
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/inc", "auth required pam_script.so system\n");
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // Neither "svc" nor "other" is in the confdir, so nothing can be read and the load aborts,
    // even though the system directory has both.
    EXPECT_EQ(_pam_init_handlers(h.get()), PAM_ABORT);
    EXPECT_EQ(chainfx::handler_count(h.service_chains()) + chainfx::handler_count(h.other_chains()), 0u);
    EXPECT_TRUE(logged(LOG_ERR, "_pam_init_handlers: no default config other")) << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, "error reading PAM configuration file"));
    // One message for the missing default file and one for the failed load. The missing service
    // file adds none of its own.
    EXPECT_EQ(logcap::count(), 2u) << logcap::dump();

    // Include names are looked up there too; absolute names are used as written.
    logcap::clear();
    // Writing to a subdirectory keeps the file from being found by its bare name: only the
    // absolute path leads to it.
    std::string elsewhere = dir.write("sub/abs", "auth required pam_script.so absolute\n");
    // Now "svc" exists and "other" still does not, and that is enough for the load to succeed. The
    // include of "inc" becomes a failing handler instead of taking the system's file of that name.
    ASSERT_EQ(load(h, "auth include inc\nauth include " + elsewhere + "\n"), PAM_SUCCESS);
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"F0:<*unknown module*>()", "M0:pam_script(absolute)"}));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: unable to open config for inc"));
}

TEST_F(ConfigReader, ServiceFileAndDefaultFileMustBothReadWell)
{
    // The default file fails: the load fails after reading the service file.
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // A backslash at the very end of a file leaves a line unfinished, which makes the whole file
    // fail. Several tests below use this to get a file that opens but cannot be read through.
    std::string other = dir.write("other", "auth required pam_script.so o \\\n");
    // The service file itself is good here, yet the load aborts: a default file that is present
    // has to be readable too.
    EXPECT_EQ(load(h, "auth required pam_script.so s\n"), PAM_ABORT);
    EXPECT_TRUE(logged(LOG_ERR, "_pam_init_handlers: error reading " + other)) << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, "_pam_init_handlers: [" + kAbort + "]"));
    EXPECT_TRUE(logged(LOG_ERR, "error reading PAM configuration file"));
    EXPECT_EQ(h.table().handlers_loaded, 0);

    // The service file fails: the default file is not read at all.
    logcap::clear();
    dir.write("other", "auth required pam_script.so o\n");
    // Now the service file is the broken one. The empty default chains show that reading stopped
    // before the good "other" file.
    EXPECT_EQ(load(h, "auth required pam_script.so s \\\n"), PAM_ABORT);
    EXPECT_TRUE(logged(LOG_ERR, "_pam_init_handlers: error reading " + dir.path() + "/svc"));
    EXPECT_EQ(chainfx::handler_count(h.other_chains()), 0u);
    // The three messages name the service file, the abort and the failed load, so the default file
    // was not even tried and reported.
    EXPECT_EQ(logcap::count(), 3u) << logcap::dump();

    // A later call starts again from nothing and now succeeds.
    ASSERT_EQ(load(h, "auth required pam_script.so s\n"), PAM_SUCCESS);
    // Each chain holds one handler, so nothing remains of the two failed loads before.
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"M0:pam_script(s)"}));
    EXPECT_EQ(briefs(h.other_chains().authenticate), (Briefs{"M0:pam_script(o)"}));
    // Both files name pam_script.so, and they share one entry in the module table.
    EXPECT_EQ(h.table().modules_used, 1);
}

// Read as its own file and again as the default, every line ran twice.
TEST_F(ConfigReader, ServiceNamedOtherIsReadOnceIntoDefaultChains)
{
    // Here the service's own file and the default file are the same file. Its one line must appear
    // once, in the default chains, while the service's chains stay empty.
    TestHandle h({.service = "other", .confdir = dir.path().c_str()});
    dir.write("other", "account required pam_script.so\n");
    ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS);
    EXPECT_EQ(briefs(h.other_chains().acct_mgmt), (Briefs{"M0:pam_script()"}));
    EXPECT_EQ(chainfx::handler_count(h.service_chains()), 0u);
}

// A second call on a loaded handle returns success at once and leaves the chains as they are.
TEST_F(ConfigReader, LoadedHandlersAreNotReadAgain)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    ASSERT_EQ(load(h, "account required pam_script.so\n"), PAM_SUCCESS);
    // With the file gone, a second reading could not find the service's line, so the chain still
    // being there proves that nothing was read again.
    ASSERT_EQ(unlink((dir.path() + "/svc").c_str()), 0);
    // The first load complained about the missing "other". Without this the count of zero below
    // would fail.
    logcap::clear();
    EXPECT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS);
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script()"}));
    EXPECT_EQ(logcap::count(), 0u);
}

// A handle without a service name gets PAM_BAD_ITEM, not PAM_ABORT, and no message.
TEST_F(ConfigReader, MissingServiceIsRefused)
{
    TestHandle h({.service = nullptr, .confdir = dir.path().c_str()});
    EXPECT_EQ(_pam_init_handlers(h.get()), PAM_BAD_ITEM);
    // Even after the refusal the module table stands with its four free places. Code that ends
    // such a handle has a table to release although no module was ever entered.
    EXPECT_NE(h.table().modules, nullptr);
    EXPECT_EQ(h.table().modules_allocated, 4);
    EXPECT_EQ(h.table().modules_used, 0);
    EXPECT_EQ(logcap::count(), 0u);
}

TEST_F(ConfigReader, TableStartsAtFourAndGrowsForTheFifthModule)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    std::string text;
    for (int i = 0; i < 5; ++i) {
        // The dash keeps the missing modules quiet, and the number in each name makes them five
        // different modules, so that each takes a place of its own.
        text += "-account required pam_absent" + std::to_string(i) + ".so\n";
    }
    ASSERT_EQ(load(h, text), PAM_SUCCESS);
    EXPECT_EQ(h.table().modules_used, 5);
    // The fifth entry does not fit the first four places, and the table grows to eight.
    EXPECT_EQ(h.table().modules_allocated, 8);
    // All five handlers are chained although none of the modules exists, so growing the table has
    // not lost the earlier lines.
    EXPECT_EQ(chain(h.service_chains().acct_mgmt).size(), 5u);
}

// ---- opening files by name ------------------------------------------------

TEST_F(ConfigReader, OpenerFindsNamesByAbsolutePathConfdirOrSystemDirectories)
{
    // The name "a" exists in both system directories and in the confdir, and "b" only in the
    // second system directory. That tells the search orders apart.
    std::string etc_file = std::string(PAM_CONFIG_D) + "/a";
    std::string lib_file = std::string(PAM_CONFIG_DIST_D) + "/a";
    std::string lib_only = std::string(PAM_CONFIG_DIST_D) + "/b";
    sysroot::write_file(etc_file, "");
    sysroot::write_file(lib_file, "");
    sysroot::write_file(lib_only, "");
    std::string own = dir.write("a", "");

    // A null confdir means the system directories, tried in order. Otherwise a relative name is
    // looked up in the confdir alone, so "b" fails there although the second system directory has
    // it. Absolute names bypass both.
    struct Case {
        const char *confdir;
        const char *name;
        int result;
        std::string path;
    };
    const Case cases[] = {
        {nullptr, "a", PAM_SUCCESS, etc_file},
        {nullptr, "b", PAM_SUCCESS, lib_only},
        {nullptr, "c", PAM_ABORT, ""},
        {nullptr, lib_file.c_str(), PAM_SUCCESS, lib_file},
        {dir.path().c_str(), "a", PAM_SUCCESS, own},
        {dir.path().c_str(), "b", PAM_ABORT, ""},
        {dir.path().c_str(), lib_only.c_str(), PAM_SUCCESS, lib_only},
        {nullptr, "/nowhere/at/all", PAM_ABORT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHandle h({.service = "svc", .confdir = c.confdir});
        // The opener fills in both on success and the caller then owns them: the stream is closed
        // with its own function, and the path, allocated with malloc, is released with free.
        char *path = nullptr;
        conf_stream stream{};
        ASSERT_EQ(_pam_open_service_config(h.get(), c.name, &path, &stream), c.result);
        if (c.result == PAM_SUCCESS) {
            // The files are empty, so an open stream is recognised by its buffer and not by its
            // content.
            ASSERT_NE(stream.buffer, nullptr);
            EXPECT_EQ(path, c.path);
            _pam_conf_stream_close(&stream);
            std::free(path);
        }
    }
    // The opener itself logs nothing, not even for names it cannot find. Reporting is left to its
    // callers, which know what the name was wanted for.
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

// ---- assembling lines -------------------------------------------------------

TEST_F(ConfigReader, ContinuedLineSpansCommentAndBlankLines)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // Once a line is continued, comment and blank lines are skipped without ending it, so "b"
    // still joins "a". In the second rule the backslash stands directly after c and separates as a
    // blank would: the arguments are c and d, not cd.
    ASSERT_EQ(load(h, "auth required pam_script.so a \\\n"
                      "# a comment inside the continued line\n"
                      "\n"
                      "    b\n"
                      "account required pam_script.so c\\\n"
                      "d\n"),
              PAM_SUCCESS)
        << logcap::dump();
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"M0:pam_script(a,b)"}));
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script(c,d)"}));
}

TEST_F(ConfigReader, BackslashBeforeCommentDoesNotContinue)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // A backslash continues a line only as the last character of its text. In the first line a
    // blank and a comment follow it, so it becomes an argument of its own. In the third the "#"
    // cuts the text after c, and the backslash at the end belongs to the comment.
    ASSERT_EQ(load(h, "auth required pam_script.so a \\ # why not\n"
                      "auth optional pam_script.so b\n"
                      "account required pam_script.so c#d \\\n"
                      "account required pam_script.so e\n"),
              PAM_SUCCESS)
        << logcap::dump();
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"M0:pam_script(a,\\)", "M0:pam_script(b)"}));
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script(c)", "M0:pam_script(e)"}));
}

TEST_F(ConfigReader, FileEndingInsideContinuedLineFails)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // With a default file in place, the abort can only come from the unfinished line in the
    // service file.
    dir.write("other", "");
    // The comment after the backslash does not complete the line, so the end of the file finds it
    // still open.
    EXPECT_EQ(load(h, "account required pam_script.so a\n"
                      "auth required pam_script.so b \\\n"
                      "# only comments follow\n"),
              PAM_ABORT);
    // What was read before stays until the next load or the end.
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script(a)"}));
    // The unfinished auth line is not registered in part: its chain stays empty.
    EXPECT_EQ(h.service_chains().authenticate, nullptr);
}

// The continuation is joined inside one buffer of 1024 bytes, terminator included. These are the
// lengths just over and just within what still leaves room for a next piece.
TEST_F(ConfigReader, ContinuedLineFillingTheBufferFails)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // 1022 characters and a backslash fill all 1023 places of the buffer.
    std::string head = "auth required pam_script.so ";
    // The head has 28 characters, so 994 x's bring the text to 1022. With the backslash that is
    // 1023 bytes, and the newline no longer fits into the same read.
    std::string full = head + std::string(1022 - head.size(), 'x') + "\\\n";
    ASSERT_EQ(full.size(), 1024u);
    // After the backslash no free place is left for the "y", so the file fails rather than running
    // a rule that has lost its end.
    EXPECT_EQ(load(h, full + "y\n"), PAM_ABORT);
    EXPECT_EQ(chainfx::handler_count(h.service_chains()), 0u);

    // One character less leaves room for one more character.
    std::string shorter = head + std::string(1021 - head.size(), 'x') + "\\\n";
    // 28 characters and 993 x's make 1021. The blank that replaces the backslash is number 1022,
    // and the "y" takes the last of the 1023 places. Its newline is read afterwards as a blank
    // line.
    ASSERT_EQ(load(h, shorter + "y\n"), PAM_SUCCESS) << logcap::dump();
    ASSERT_NE(h.service_chains().authenticate, nullptr);
    EXPECT_EQ(args_of(h.service_chains().authenticate),
              (std::vector<std::string>{std::string(1021 - head.size(), 'x'), "y"}));
}

// A long line without a backslash is no error. It is cut where the buffer is full, and what is
// left is parsed as a rule of its own, which decides how an overlong line ends up in the chains.
TEST_F(ConfigReader, OverlongPhysicalLineIsReadAsTwoLines)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    const std::string first_head = "auth required pam_script.so ";
    const std::string second_head = "password required pam_script.so ";
    // The head of 28 characters and 995 x's fill the first read of 1023 exactly, so the cut falls
    // right before the word "password".
    const std::string xs(1023 - first_head.size(), 'x');
    // The remaining 477 characters are the second head, 32 long, and 445 y's.
    const std::string ys(1500 - 1023 - second_head.size(), 'y');
    const std::string line = first_head + xs + second_head + ys;
    ASSERT_EQ(line.size(), 1500u);
    ASSERT_EQ(load(h, line + "\n"), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(args_of(h.service_chains().authenticate), std::vector<std::string>{xs});
    EXPECT_EQ(args_of(h.service_chains().chauthtok), std::vector<std::string>{ys});
}

namespace {

// Every logical line of a source with the number of the physical line it
// starts on, then how many physical lines were begun in all.
template <typename Source>
std::vector<std::string> numbered_lines(Source *source)
{
    std::vector<std::string> lines;
    // The reader takes the buffer without a size, so it has to have exactly the size the reader
    // assumes.
    char buffer[PAM_CONF_LINE_SIZE];
    // Kept outside the loop because it counts on from one call to the next. Set up anew for each
    // line, each would carry the number 1.
    ConfLineCount count;
    // Stops at the first result that is not Ready, whether that is the end or a failure. The
    // "read" entry added afterwards shows how far the source was followed.
    while (read_conf_line(source, buffer, &count) == ConfLine::Ready) {
        lines.push_back(std::to_string(count.first) + ":" + buffer);
    }
    lines.push_back("read " + std::to_string(count.read));
    return lines;
}

}  // namespace

// A zero byte ended the line's text, and counted by that text the line
// seemed unfinished: every later line carried the number of the one before.
TEST_F(ConfigReader, ZeroByteInALineNoLongerShiftsTheNumbersOfLaterLines)
{
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes: built from a plain literal, the string would end after
    // "first".
    const std::string text = "first\0 cut off\nsecond\n\nfourth \\\0 gone\nfifth\n"s;
    const std::vector<std::string> expected{"1:first", "2:second\n", "4:fourth  fifth\n",
                                            "read 5"};
    // fmemopen takes a pointer to writable memory, and the text is const.
    std::string copy = text;
    FILE *f = fmemopen(copy.data(), copy.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(numbered_lines(f), expected);
    std::fclose(f);

    conf_stream stream{};
    // The same bytes now come through the configuration stream, which has to number lines just as
    // the stdio reader does.
    ASSERT_EQ(_pam_conf_stream_open(dir.write("zero", text).c_str(), &stream), 0);
    EXPECT_EQ(numbered_lines(&stream), expected);
    _pam_conf_stream_close(&stream);
}

// ---- fields -------------------------------------------------------------------

TEST_F(ConfigReader, SimpleControlWordsInAnyCase)
{
    // Each control word with the table it must produce. Entries a bracket leaves unset are bad, so
    // "[]" and "[success=2]" fail for codes they do not name. A misspelt word such as "requiredx"
    // is bad even for success and does not act like the word it resembles.
    const struct {
        const char *word;
        std::vector<int32_t> actions;
    } cases[] = {
        {"required", table(ACTION_BAD, {{0, ACTION_OK}, {12, ACTION_OK}, {25, ACTION_IGNORE}})},
        {"REQUISITE", table(ACTION_DIE, {{0, ACTION_OK}, {12, ACTION_OK}, {25, ACTION_IGNORE}})},
        {"Optional", table(ACTION_IGNORE, {{0, ACTION_OK}, {12, ACTION_OK}})},
        {"sufficienT", table(ACTION_IGNORE, {{0, ACTION_DONE}, {12, ACTION_DONE}})},
        {"[success=ok new_authtok_reqd=ok default=die]",
         table(ACTION_DIE, {{0, ACTION_OK}, {12, ACTION_OK}})},
        {"[success=2]", table(ACTION_BAD, {{0, 2}})},
        {"[]", table(ACTION_BAD)},
        // A broken bracket still loads and registers the module, all bad.
        {"[success=bogus]", table(ACTION_BAD)},
        {"requiredx", table(ACTION_BAD)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // A new handle for each case, as a loaded one would not read the changed file again.
        TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
        ASSERT_EQ(load(h, std::string("auth ") + c.word + " pam_script.so\n"), PAM_SUCCESS);
        ASSERT_NE(h.service_chains().authenticate, nullptr);
        EXPECT_EQ(h.service_chains().authenticate->handler_kind, HANDLER_MODULE);
        // A control that cannot be understood does not keep the module from being loaded and run.
        // It is the all-bad table that keeps its success from counting.
        EXPECT_NE(h.service_chains().authenticate->func, nullptr);
        EXPECT_EQ(actions_of(h.service_chains().authenticate), c.actions);
        EXPECT_EQ(actions_of(h.service_chains().setcred), c.actions);
    }
}

TEST_F(ConfigReader, UnusableLinesBecomeMustFailHandlers)
{
    // In the cases below a line with a usable control keeps that control's table although it can
    // no longer run a module. Only the line without a control gets the all-bad table.
    const auto required = table(ACTION_BAD, {{0, ACTION_OK}, {12, ACTION_OK}, {25, ACTION_IGNORE}});
    // Lines whose type is missing or unknown go to the auth chains. The module's short name and
    // its arguments are kept for display, as in "F0:pam_script(a)". A dash makes no difference
    // here: the handler prints as F and not as the silent Q, and the type is still reported.
    const struct {
        const char *line;
        std::vector<std::string> messages;
        Briefs auth;
        std::vector<int32_t> actions;
    } cases[] = {
        {"auth",
         {"(svc) no control flag supplied", "(svc) no module name supplied"},
         {"F0:<*unknown module*>()"},
         table(ACTION_BAD)},
        {"auth required", {"(svc) no module name supplied"}, {"F0:<*unknown module*>()"}, required},
        {"bogus required pam_script.so a",
         {"(svc) illegal module type: bogus"},
         {"F0:pam_script(a)"},
         required},
        {"-bogus required pam_script.so",
         {"(svc) illegal module type: bogus"},
         {"F0:pam_script()"},
         required},
        {"- required pam_missing.so", {"(svc) illegal module type: "}, {"F0:pam_missing()"}, required},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        logcap::clear();
        TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
        // An empty default file suffices to silence the message about a missing one, which would
        // spoil the exact count below.
        dir.write("other", "");
        ASSERT_EQ(load(h, std::string(c.line) + "\n"), PAM_SUCCESS);
        EXPECT_EQ(briefs(h.service_chains().authenticate), c.auth);
        EXPECT_EQ(briefs(h.service_chains().setcred), c.auth);
        // There is no function to call in either chain, so the line fails both the login and the
        // setting of credentials.
        EXPECT_EQ(h.service_chains().authenticate->func, nullptr);
        EXPECT_EQ(h.service_chains().setcred->func, nullptr);
        EXPECT_EQ(actions_of(h.service_chains().authenticate), c.actions);
        // A must-fail line loads no module and logs nothing more.
        EXPECT_EQ(h.table().modules_used, 0);
        for (const std::string &m : c.messages) {
            EXPECT_TRUE(logged(LOG_ERR, m)) << m << "\n" << logcap::dump();
        }
        // The count rules out further messages, for example one about opening pam_missing.so.
        EXPECT_EQ(logcap::count(), c.messages.size()) << logcap::dump();
    }
}

TEST_F(ConfigReader, ArgumentsStartAfterTheModuleField)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // Three endings of the module field: a separator with nothing behind it, a closing bracket
    // with text right after it, and the end of the line. After the bracket "tail" is already the
    // first argument. In the second argument the escaped bracket is kept as a character and does
    // not end it.
    ASSERT_EQ(load(h, "auth required pam_script.so \n"
                      "account required [pam_script.so]tail [a \\] b]\n"
                      "password required pam_script.so\n"),
              PAM_SUCCESS);
    // A lone separator still makes an (empty) argument text.
    EXPECT_EQ(h.service_chains().authenticate->argc, 0);
    // No arguments, yet argv is set, because there was text after the module field, if only a
    // blank. The password line ends with its module name and has a null argv. Code that walks argv
    // has to go by argc and not by the pointer.
    EXPECT_NE(h.service_chains().authenticate->argv, nullptr);
    EXPECT_NE(h.service_chains().setcred->argv, nullptr);
    EXPECT_EQ(args_of(h.service_chains().acct_mgmt), (std::vector<std::string>{"tail", "a ] b"}));
    EXPECT_EQ(h.service_chains().chauthtok->argc, 0);
    EXPECT_EQ(h.service_chains().chauthtok->argv, nullptr);
}

TEST_F(ConfigReader, SeparatorEndingTheFileLeavesAModuleWithoutArguments)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // The file has no newline after the last blank. A missing newline is no unfinished line, and
    // the rule loads as usual.
    ASSERT_EQ(load(h, "auth required pam_script.so "), PAM_SUCCESS);
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"M0:pam_script()"}));
}

TEST_F(ConfigReader, FailedRegistrationStopsTheFile)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // Unlike a missing module, a line that cannot be registered ends the reading of its file, so
    // the rule with c never gets into the chain.
    EXPECT_EQ(load(h, "account required pam_script.so a\n"
                      "account required ?\n"
                      "account required pam_script.so c\n"),
              PAM_ABORT);
    // The handler that failed is already linked in and stays there without a name. Code that goes
    // through the chains after a failed load has to expect a null mod_name.
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M0:pam_script(a)", "M0:(null)()"}));
    EXPECT_TRUE(logged(LOG_ERR, "error loading ?")) << logcap::dump();

    logcap::clear();
    // The name has nothing in front of its suffix, so no short name is left for the substack
    // handler. The session rule after it is not read.
    EXPECT_EQ(load(h, "session substack .conf\nsession required pam_script.so\n"), PAM_ABORT);
    EXPECT_TRUE(logged(LOG_ERR, "error adding substack .conf")) << logcap::dump();
    // The account handlers of the failed load are not in the way: this load began with empty
    // chains, and only its own nameless substack handler is left.
    EXPECT_EQ(briefs(h.service_chains().open_session), (Briefs{"S0:(null)()"}));
}

// ---- include and substack --------------------------------------------------------

TEST_F(ConfigReader, IncludedLinesOfTheSameTypeJoinAtTheSameLevel)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // The four lines have different types, so that including the file under one type shows which
    // of them pass.
    dir.write("common", "auth required pam_script.so inc-auth\n"
                        "account required pam_script.so inc-account\n"
                        "-session optional pam_script.so inc-session\n"
                        "bogus required pam_script.so inc-bogus\n");
    // The same file is included twice in one load. That is no loop, because the first reading is
    // over before the second begins. The capitals show that the word include is also matched
    // without regard to case.
    ASSERT_EQ(load(h, "auth include common\n"
                      "session INCLUDE common\n"
                      "auth required pam_script.so after\n"),
              PAM_SUCCESS)
        << logcap::dump();
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"M0:pam_script(inc-auth)", "F0:pam_script(inc-bogus)",
                      "M0:pam_script(after)"}));
    // Unknown types in the included file take the including line's type.
    EXPECT_EQ(briefs(h.service_chains().open_session),
              (Briefs{"Q0:pam_script(inc-session)", "F0:pam_script(inc-bogus)"}));
    // Included session lines are registered for opening and closing, just like lines written in
    // the service file.
    EXPECT_EQ(briefs(h.service_chains().close_session), briefs(h.service_chains().open_session));
    // The account line of "common" was met in both includes and skipped each time, as neither
    // asked for that type.
    EXPECT_EQ(h.service_chains().acct_mgmt, nullptr);
    EXPECT_TRUE(logged(LOG_ERR, "(svc) illegal module type: bogus"));
}

TEST_F(ConfigReader, SubstackRegistersItselfAndRaisesTheLevel)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // The include inside the substack has to stay at the substack's level, and the auth line has
    // to be skipped because the substack was asked for by an account line.
    dir.write("inner.conf", "account sufficient pam_script.so in\n"
                            "account include more\n"
                            "auth required pam_script.so skipped\n");
    dir.write("more", "account optional pam_script.so deeper\n");
    ASSERT_EQ(load(h, "account substack inner.conf\n"
                      "account required pam_script.so out\n"),
              PAM_SUCCESS)
        << logcap::dump();
    // The substack's handler comes first, at the level of the line that names it, with the suffix
    // ".conf" dropped. The lines of its file follow at level 1, those from "more" included, and
    // the rule after it is back at level 0.
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt),
              (Briefs{"S0:inner()", "M1:pam_script(in)", "M1:pam_script(deeper)",
                      "M0:pam_script(out)"}));
    // A substack handler only marks where the nested lines begin. It has no function, and its
    // actions are left undefined rather than taken from a control word.
    EXPECT_TRUE(chainfx::all_actions(h.service_chains().acct_mgmt, ACTION_UNDEF));
    EXPECT_EQ(h.service_chains().acct_mgmt->func, nullptr);
    EXPECT_EQ(h.service_chains().authenticate, nullptr);
}

TEST_F(ConfigReader, DefaultServiceLinesIncludeIntoDefaultChains)
{
    dir.write("common", "auth required pam_script.so shared\n");
    // The default file reaches "common" twice, flat and as a substack. Nested lines have to follow
    // the chains of the file that names them, so these must not land in the service's own chains.
    dir.write("other", "auth include common\nauth substack common\n");
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    ASSERT_EQ(load(h, "auth include common\n"), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"M0:pam_script(shared)"}));
    EXPECT_EQ(briefs(h.other_chains().authenticate),
              (Briefs{"M0:pam_script(shared)", "S0:common()", "M1:pam_script(shared)"}));
}

// A nested file that cannot be used does not abort the load. It leaves a failing handler in its
// place, so that the stack is refused instead of quietly running with fewer rules.
TEST_F(ConfigReader, UnusableNestedFilesBecomeMustFailHandlers)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // The first line is complete and gets registered before the second one turns out to be cut
    // off, so a failed nested file still leaves handlers behind.
    std::string broken = dir.write("broken", "auth required pam_script.so kept\n"
                                             "auth required pam_script.so cut \\\n");
    ASSERT_EQ(load(h, "auth include\n"
                      "auth substack\n"
                      "auth include missing\n"
                      "auth include broken\n"
                      "-auth substack broken\n"
                      "auth required pam_script.so last\n"),
              PAM_SUCCESS)
        << logcap::dump();
    // Six lines become ten handlers. The include without a name and the missing one give one F
    // each, and the substack without a name gives S and F. The broken file adds its kept line and
    // an F when included, and the same after its own S when stacked, where the kept line is at
    // level 1. The dash does not soften any of it.
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"F0:<*unknown module*>()", "S0:<*unknown module*>()",
                      "F0:<*unknown module*>()", "F0:<*unknown module*>()",
                      "M0:pam_script(kept)", "F0:<*unknown module*>()", "S0:broken()",
                      "M1:pam_script(kept)", "F0:<*unknown module*>()",
                      "M0:pam_script(last)"}));
    // The must-fail handler of a substack line stands at the line's own level.
    for (handler *x : chain(h.service_chains().authenticate)) {
        if (x->handler_kind == HANDLER_MUST_FAIL) {
            EXPECT_TRUE(chainfx::all_actions(x, ACTION_BAD)) << brief(x);
        }
    }
    EXPECT_TRUE(logged(LOG_ERR, "(svc) no config name supplied"));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: unable to open config for missing"));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: error reading " + broken + ": " + kAbort));
}

TEST_F(ConfigReader, SubstacksStopAtLevelFifteen)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // Each file stacks the next: levels 0 to 15 are allowed, 16 is refused.
    for (int i = 1; i <= 16; ++i) {
        // The file s16 exists, so what stops the descent is the level and not a missing file. s16
        // names s17, which is never written and never asked for.
        dir.write("s" + std::to_string(i), "session substack s" + std::to_string(i + 1) + "\n");
    }
    ASSERT_EQ(load(h, "session substack s1\n"), PAM_SUCCESS) << logcap::dump();
    auto handlers = chain(h.service_chains().open_session);
    // The line in the service file is level 0 and the lines in s1 to s15 are levels 1 to 15, which
    // makes 16 substack handlers. Opening s16 would be level 16, and one failing handler stands in
    // for it.
    ASSERT_EQ(handlers.size(), 17u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(handlers[static_cast<size_t>(i)]->handler_kind, HANDLER_SUBSTACK);
        EXPECT_EQ(handlers[static_cast<size_t>(i)]->stack_level, i);
    }
    // The failing handler is at level 15, that of the line in s15 that asked for too much.
    EXPECT_EQ(brief(handlers[16]), "F15:<*unknown module*>()");
    EXPECT_TRUE(chainfx::all_actions(handlers[16], ACTION_BAD));
    EXPECT_TRUE(logged(LOG_ERR, "maximum level of substacks reached"));
    EXPECT_EQ(logcap::count(), 2u) << logcap::dump();  // and: no default config
}

TEST_F(ConfigReader, SelfIncludingFileIsReadOnceThenFailsClosed)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // Two self-including lines: without loop detection this would open the
    // file about 2^16 times before the depth bound stopped it.
    std::string loop = dir.write("loop", "auth required pam_script.so round\n"
                                         "auth include loop\nauth include loop\n");
    ASSERT_EQ(load(h, "auth include loop\n"), PAM_SUCCESS) << logcap::dump();
    // The file is read once, for the service's line. Each of its two lines that name it again
    // becomes one failing handler.
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"M0:pam_script(round)", "F0:<*unknown module*>()", "F0:<*unknown module*>()"}));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: include loop through " + loop))
        << logcap::dump();
    // One message for each refused line, and nothing from a deeper reading.
    EXPECT_EQ(logcap::count(), 2u) << logcap::dump();
}

TEST_F(ConfigReader, IncludeNestingStopsAtSixteenFiles)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // n16 is written too, so its refusal cannot be put down to a missing file.
    for (int i = 1; i <= 16; ++i) {
        dir.write("n" + std::to_string(i), "auth required pam_script.so n" + std::to_string(i) +
                                               "\nauth include n" + std::to_string(i + 1) + "\n");
    }
    ASSERT_EQ(load(h, "auth include n1\n"), PAM_SUCCESS) << logcap::dump();
    // The service file includes n1 ... n15; the include of n16 is refused.
    Briefs expected;
    // The service file and n1 to n15 are the sixteen files that may be open at once. Each adds its
    // own rule before it includes the next, so those rules appear in order ahead of the refusal.
    for (int i = 1; i <= 15; ++i) {
        expected.push_back("M0:pam_script(n" + std::to_string(i) + ")");
    }
    expected.push_back("F0:<*unknown module*>()");
    EXPECT_EQ(briefs(h.service_chains().authenticate), expected);
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: maximum level of includes reached for n16"))
        << logcap::dump();
}

TEST_F(ConfigReader, ServiceFileThatExistsButCannotBeOpenedFailsInsteadOfFallingBack)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    // If the load took the unreadable service file for a missing one, this rule would decide in
    // its place.
    dir.write("other", "auth required pam_script.so permissive\n");
    // A symbolic link loop: the name exists, but opening it fails (ELOOP).
    ASSERT_EQ(symlink((dir.path() + "/svc").c_str(), (dir.path() + "/svc").c_str()), 0);
    EXPECT_EQ(_pam_init_handlers(h.get()), PAM_ABORT);
    // Only the beginning is compared, since the text after the colon is the system's own
    // description of the error.
    EXPECT_TRUE(logcap::contains("_pam_init_handlers: cannot open configuration of svc: "))
        << logcap::dump();
    EXPECT_TRUE(logged(LOG_ERR, "error reading PAM configuration file"));
}

TEST_F(ConfigReader, IncludesAndSubstacksCountSeparately)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // Fifteen includes deep, then a substack still works.
    for (int i = 1; i < 15; ++i) {
        // i1 to i14 each include the next, and i15 switches to a substack. With the service file
        // that is sixteen files nested by include, the limit, before "leaf" is asked for.
        dir.write("i" + std::to_string(i), "account include i" + std::to_string(i + 1) + "\n");
    }
    dir.write("i15", "account substack leaf\n");
    dir.write("leaf", "account required pam_script.so leaf\n");
    ASSERT_EQ(load(h, "account include i1\n"), PAM_SUCCESS) << logcap::dump();
    // Opening "leaf" is allowed because substacks go by their own level. The includes have not
    // raised it, so the substack is at level 0 and its rule at level 1.
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"S0:leaf()", "M1:pam_script(leaf)"}));
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ConfigReader, IncludeFromSingleFileReadsPerServiceLayout)
{
    // Lines of an included file begin with the type, without a service name, even when the file
    // that includes them is the single one.
    std::string inc = dir.write("inc", "auth required pam_script.so included\n"
                                       "password required pam_script.so skipped\n");
    // The path is absolute because the handle has no confdir. Each line passes on its own service,
    // so one file fills both the default and the service's chains.
    sysroot::write_file(PAM_CONFIG, "Other auth include " + inc + "\n"
                                    "svc auth substack " + inc + "\n");
    TestHandle h({.service = "svc"});
    ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(briefs(h.other_chains().authenticate), (Briefs{"M0:pam_script(included)"}));
    EXPECT_EQ(briefs(h.service_chains().authenticate), (Briefs{"S0:inc()", "M1:pam_script(included)"}));
    EXPECT_EQ(h.service_chains().chauthtok, nullptr);
    EXPECT_EQ(h.other_chains().chauthtok, nullptr);
}

TEST_F(ConfigReader, LoadConfFileReadsAnOpenStreamDirectly)
{
    TestHandle h({.service = "svc"});
    std::string text = "svc account required pam_script.so s\nother auth required pam_script.so o\n";
    // Calls the reader without the choice of layout and files that _pam_init_handlers makes.
    opened_config config;
    ASSERT_EQ(_pam_conf_stream_open(dir.write("direct", text).c_str(), &config.stream), 0);
    // No service is given, so the lines have to name theirs, as in the single file. The last
    // argument is the starting level, which shows up as the 4 in "M4".
    EXPECT_EQ(_pam_load_conf_file(h.get(), &config.stream, nullptr, nullptr, 0, 4), PAM_SUCCESS);
    EXPECT_EQ(briefs(h.service_chains().acct_mgmt), (Briefs{"M4:pam_script(s)"}));
    EXPECT_EQ(briefs(h.other_chains().authenticate), (Briefs{"M4:pam_script(o)"}));
    // A null stream is answered with PAM_ABORT, so a caller whose open failed does not crash here.
    EXPECT_EQ(_pam_load_conf_file(h.get(), nullptr, nullptr, nullptr, 0, 0), PAM_ABORT);
}

// ---- hostile files: loops, fan-outs, things that are not files ---------------

namespace {

// Runs `body` in a child process that a timer ends after a few seconds, so
// a read that blocks fails the test instead of hanging it. Returns the
// body's report, or a note of how the child ended.
std::string within_seconds(const std::function<std::string()> &body)
{
    // Under qemu-user a forked child never runs: there the body runs in the
    // test itself, and a read that blocks shows as the test's own timeout.
    if (proc::emulated()) {
        return body();
    }
    // The child works on its own copy of the process, so an expectation that failed there would
    // not reach this test. The body therefore returns its findings as text and the caller compares
    // them.
    return proc::report_from_child(body, 10);
}

// Places a non-regular file of the given kind at `path`.
void place_special(const std::string &kind, const std::string &path)
{
    if (kind == "directory") {
        sysroot::make_dirs(path);
    } else if (kind == "fifo") {
        // The assertions need a function that returns void, and they leave only this one: the
        // failure is recorded, but the calling test goes on.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);  // a character device
    }
}

// The words understood by place_special. Anything but the first two takes its last branch, so a
// new kind needs a branch of its own.
const char *const kSpecialKinds[] = {"directory", "fifo", "device"};

}  // namespace

TEST_F(ConfigReader, SelfSubstackingFileFailsClosedInsteadOfExhaustingMemory)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    // Without a loop check each line opened the file again at the next
    // level: 2^15 reads here, 3^15 for three lines.
    std::string loop = dir.write("loop", "auth required pam_script.so round\n"
                                         "auth substack loop\nauth substack loop\n");
    ASSERT_EQ(load(h, "auth substack loop\n"), PAM_SUCCESS) << logcap::dump();
    // The first substack reads the file at level 1. Each of its two lines that name it again still
    // registers its S handler and is then refused, giving a pair of S1 and F1 for each. Only the
    // reopening is stopped, so "round" appears once.
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"S0:loop()", "M1:pam_script(round)", "S1:loop()", "F1:<*unknown module*>()",
                      "S1:loop()", "F1:<*unknown module*>()"}));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: substack loop through " + loop))
        << logcap::dump();
}

// Alternates the two ways of nesting: "a" stacks "b", and "b" includes "a". The check has to cover
// files opened by either word, or a loop could hide by switching between them.
TEST_F(ConfigReader, SubstackLoopThroughAnotherFileIsRefusedToo)
{
    TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
    dir.write("other", "");
    std::string a = dir.write("a", "auth substack b\n");
    dir.write("b", "auth include a\n");
    ASSERT_EQ(load(h, "auth substack a\n"), PAM_SUCCESS) << logcap::dump();
    // The refused line stands in "b", which is read at level 2, so its failing handler is F2.
    EXPECT_EQ(briefs(h.service_chains().authenticate),
              (Briefs{"S0:a()", "S1:b()", "F2:<*unknown module*>()"}));
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: include loop through " + a))
        << logcap::dump();
}

TEST_F(ConfigReader, FanOutOfDistinctFilesStopsAtTheFileBudget)
{
    // Six files, each naming the next three times: 364 files without a
    // budget (3 + 9 + ... + 243 below the first). One load opens at most 128.
    for (const char *word : {"include", "substack"}) {
        SCOPED_TRACE(word);
        // Each word gets a directory of its own, so the files written for include cannot be
        // mistaken for those for substack.
        sysroot::TempDir fan;
        TestHandle h({.service = "svc", .confdir = fan.path().c_str()});
        fan.write("other", "");
        for (int i = 1; i <= 5; ++i) {
            std::string next = std::string("auth ") + word + " f" + std::to_string(i + 1) + "\n";
            fan.write("f" + std::to_string(i), next + next + next);
        }
        fan.write("f6", "auth required pam_script.so leaf\n");
        fan.write("svc", std::string("auth ") + word + " f1\n");
        logcap::clear();
        ASSERT_EQ(_pam_init_handlers(h.get()), PAM_SUCCESS) << logcap::dump();
        // A full tree under one f2 has 1 + 3 + 9 + 27 + 81 = 121 files, 81 of them leaves. With
        // the service file and f1 that makes 123. The five files left go straight down the second
        // f2 through f3, f4 and f5 to one more f6, which gives 82 leaves.
        size_t leaves = 0;
        size_t refused = 0;
        for (handler *x : chain(h.service_chains().authenticate)) {
            // With substack the chain also holds the substack handlers, which count as neither
            // leaf nor refusal.
            leaves += x->handler_kind == HANDLER_MODULE ? 1 : 0;
            refused += x->handler_kind == HANDLER_MUST_FAIL ? 1 : 0;
        }
        // Read depth first, 128 files reach 82 of the 243 leaf files; what
        // the budget refused fails the stack.
        EXPECT_EQ(leaves, 82u);
        EXPECT_GT(refused, 0u);
        // The budget runs out right after a leaf, so the next file asked for is another f6.
        EXPECT_TRUE(logcap::contains("_pam_load_conf_file: too many configuration files, refused f6"))
            << logcap::dump();
    }
}

TEST_F(ConfigReader, ServiceFileThatIsNotARegularFileFailsInsteadOfLeavingItToOther)
{
    // A directory read as an empty file, so "other" decided (here: grants);
    // a FIFO held the load forever.
    for (const char *kind : kSpecialKinds) {
        // A fresh directory for each kind, since the name "svc" has to be free before the special
        // file can be placed there.
        SCOPED_TRACE(kind);
        sysroot::TempDir conf;
        conf.write("other", "auth sufficient pam_script.so auth=success\n");
        place_special(kind, conf.path() + "/svc");
        // The handle is made inside the body, so that reading and counting happen in the same
        // process.
        std::string report = within_seconds([&] {
            TestHandle h({.service = "svc", .confdir = conf.path().c_str()});
            int rc = _pam_init_handlers(h.get());
            // The second number counts the default chains: 0 shows that "other", which would
            // grant, was not used in place of the odd service file.
            return std::to_string(rc) + " " +
                   std::to_string(chainfx::handler_count(h.other_chains()));
        });
        EXPECT_EQ(report, std::to_string(PAM_ABORT) + " 0");
    }
}

TEST_F(ConfigReader, IncludedFileThatIsNotARegularFileBecomesAMustFailLine)
{
    for (const char *kind : kSpecialKinds) {
        for (const char *word : {"include", "substack"}) {
            SCOPED_TRACE(std::string(kind) + " " + word);
            sysroot::TempDir conf;
            conf.write("other", "");
            place_special(kind, conf.path() + "/odd");
            // A normal rule follows the odd file, to show that the load goes on after the refusal.
            conf.write("svc", std::string("auth ") + word + " odd\n" +
                                  "auth required pam_script.so after\n");
            std::string report = within_seconds([&] {
                TestHandle h({.service = "svc", .confdir = conf.path().c_str()});
                int rc = _pam_init_handlers(h.get());
                std::string out = std::to_string(rc);
                for (const std::string &b : briefs(h.service_chains().authenticate)) {
                    out += " " + b;
                }
                return out;
            });
            // A substack registers its own handler before its file is opened, so one more handler
            // comes ahead of the failing one than with include.
            std::string nested = std::string(word) == "substack" ? " S0:odd()" : "";
            // The leading 0 is the result of the load: an odd nested file fails the stack through
            // its handler and not the load as a whole.
            EXPECT_EQ(report, "0" + nested + " F0:<*unknown module*>() M0:pam_script(after)");
        }
    }
}

TEST_F(ConfigReader, ModulePathThatIsNotARegularFileIsAFaultyModule)
{
    for (const char *kind : kSpecialKinds) {
        SCOPED_TRACE(kind);
        sysroot::TempDir conf;
        conf.write("other", "");
        std::string odd = conf.path() + "/odd.so";
        place_special(kind, odd);
        conf.write("svc", "auth required " + odd + "\n");
        std::string report = within_seconds([&] {
            TestHandle h({.service = "svc", .confdir = conf.path().c_str()});
            // A forked child starts with a copy of the parent's log, so earlier messages are
            // dropped before the one looked for below.
            logcap::clear();
            int rc = _pam_init_handlers(h.get());
            handler *first = h.service_chains().authenticate;
            // The path is remembered as a faulty entry in the module table, and the handler has no
            // function. The load still returns 0, so the fault shows when the stack runs.
            bool faulty = first != nullptr && first->func == nullptr &&
                          h.table().modules_used == 1 &&
                          h.table().modules[0].module_type == MODULE_FAULTY;
            bool said = logged(LOG_ERR, "unable to dlopen(" + odd + "): not a regular file");
            return std::to_string(rc) + (faulty ? " faulty" : " loaded") +
                   (said ? " logged" : " silent");
        });
        EXPECT_EQ(report, "0 faulty logged");
    }
}

TEST_F(ConfigReader, ReadErrorIsNotTakenForTheEndOfTheFile)
{
    // A stream whose reads fail (a directory's descriptor, put behind a
    // stream that was opened, gives EISDIR): the file fails rather than
    // reading as empty.
    TestHandle h({.service = "svc"});
    opened_config config;
    ASSERT_EQ(_pam_conf_stream_open(dir.write("unread", "auth required pam_script.so\n").c_str(),
                                    &config.stream),
              0);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Puts the directory behind the number the stream already holds. The stream does not notice,
    // and its next read fails.
    ASSERT_GE(dup2(fd, config.stream.fd), 0);
    // Closes only the spare descriptor; the duplicate under the stream's number stays open.
    close(fd);
    // Here the service is given, so the lines would not have to name one. The abort comes from the
    // read error, not from the content.
    EXPECT_EQ(_pam_load_conf_file(h.get(), &config.stream, nullptr, "svc", 0, 0), PAM_ABORT);
    EXPECT_TRUE(logged(LOG_ERR, "_pam_load_conf_file: read error: Is a directory"))
        << logcap::dump();
}

// The configuration stream reads the descriptor itself: its lines must be
// the ones a stdio stream gives for the same bytes, also where a line
// crosses the end of a read or is longer than what the caller takes.
TEST_F(ConfigReader, ConfigurationStreamGivesTheLinesStdioGives)
{
    // Three times as long as the largest buffer used below, so it is returned in pieces at each
    // size.
    const std::string long_line(3000, 'x');
    // The first line takes 4091 bytes with its newline, so a read of 4096 bytes ends after
    // "bcdef", and "gh" has to be joined on from the next.
    std::string crossing(4090, 'a');
    crossing += "\nbcdefgh\n";
    // The explicit length keeps what follows the zero byte.
    std::string with_zero("ab\0cd\nef", 8);
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no newline at the end", "one\ntwo"},
        {"blank lines", "\n\n\nx\n"},
        {"a line past the buffer", long_line + "\nend\n"},
        {"a line across a read", crossing},
        {"exactly one read", std::string(4095, 'q') + "\n"},
        {"embedded zero", with_zero},
    };
    // 1024 is an ordinary buffer, 7 cuts most of these lines into pieces of six characters, and 2
    // is the smallest that can make progress, one character at a time.
    for (int size : {1024, 7, 2}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", lines of " + std::to_string(size));
            std::string path = dir.write("stream", c.text);
            // Each line as the whole buffer after the read, which was filled
            // with a mark before it: the bytes read, the terminator, the mark.
            std::vector<char> line(static_cast<size_t>(size));
            std::vector<std::string> expected;
            FILE *f = std::fopen(path.c_str(), "r");
            ASSERT_NE(f, nullptr);
            std::fill(line.begin(), line.end(), '\x7f');
            while (std::fgets(line.data(), size, f) != nullptr) {
                // The whole buffer is kept, not the text up to the terminator. This way bytes
                // after an embedded zero are compared, and so is the rule that nothing is written
                // past the terminator.
                expected.emplace_back(line.begin(), line.end());
                std::fill(line.begin(), line.end(), '\x7f');
            }
            std::fclose(f);

            conf_stream stream{};
            ASSERT_EQ(_pam_conf_stream_open(path.c_str(), &stream), 0);
            std::vector<std::string> got;
            std::fill(line.begin(), line.end(), '\x7f');
            while (_pam_conf_stream_gets(&stream, line.data(), size) != nullptr) {
                got.emplace_back(line.begin(), line.end());
                std::fill(line.begin(), line.end(), '\x7f');
            }
            // The loop ends with a null pointer at the end of the file as well as on failure. Only
            // the error field tells the two apart.
            EXPECT_EQ(stream.error, 0);
            _pam_conf_stream_close(&stream);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(ConfigReader, ConfigurationStreamReadErrorIsNotTheEndOfTheFile)
{
    // A descriptor whose reads fail (a directory's gives EISDIR) behind a
    // stream that was opened: the read fails and says why.
    conf_stream stream{};
    std::string path = dir.write("stream", "auth required pam_script.so\n");
    ASSERT_EQ(_pam_conf_stream_open(path.c_str(), &stream), 0);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Works because opening the stream reads nothing ahead. Had the line been buffered already,
    // the first call would return it and not fail.
    ASSERT_GE(dup2(fd, stream.fd), 0);
    close(fd);
    char line[64];
    // Cleared so that the value checked below can only come from the failing read.
    errno = 0;
    EXPECT_EQ(_pam_conf_stream_gets(&stream, line, sizeof line), nullptr);
    // The reason is kept in the stream as well as in errno, so a caller can still ask for it after
    // later calls have changed errno.
    EXPECT_EQ(stream.error, EISDIR);
    EXPECT_EQ(errno, EISDIR);
    _pam_conf_stream_close(&stream);
}
