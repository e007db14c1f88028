// Module loading through the real loader, handler registration and
// teardown, with the test modules of the build-tree system root.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "log_capture.h"
#include "modules/pam_inspector.h"
#include "sysroot.h"

using Args = chainfx::ArgBlock;
using chainfx::args_of;
using chainfx::chain;
using chainfx::symbol_of;
using chainfx::logged;

namespace {

// Registers configuration lines through _pam_add_handler and inspects the handler chains and the
// module table they leave on the handle. A line resolves its module path, reuses or creates a
// table entry, opens the module if its kind calls for it, and appends one handler, or a linked
// pair for the auth and session types. Modules are really opened from the build tree, so they stay
// in the process until the handle's handlers are freed. Log output is captured and cleared before
// each test, because several tests count the messages.
const std::string kModuleDir = PAM_MODULE_DIR;
const std::string kScript = kModuleDir + "pam_script.so";

// RTLD_NOLOAD gives a handle only for a library that is already in the process. That handle still
// adds a reference, which must be given back or the probe itself would keep the module loaded.
bool is_loaded(const std::string &path)
{
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl != nullptr) {
        dlclose(dl);
    }
    return dl != nullptr;
}

// Registers one line whose action table holds the same action for every result. The table and the
// argument block die when this function returns, so the checks made afterwards also depend on the
// library having copied both.
int add_line(pam_handle_t *pamh, int kind, int type, const char *path, const char *args = nullptr,
             int other = 0, int level = 0, int32_t action = ACTION_OK)
{
    ActionTable actions = action_table(action);
    Args block(args);
    return _pam_add_handler(pamh, kind, other, level, type, actions.data(), path, block.argc,
                            block.argv, block.size);
}

class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override { logcap::clear(); }
};

}  // namespace

TEST_F(ModuleLoading, WrappersOpenWithLocalSymbolsAndReportErrors)
{
    void *dl = _pam_dlopen(kScript.c_str());
    ASSERT_NE(dl, nullptr) << _pam_dlerror();
    EXPECT_NE(_pam_dlsym(dl, "pam_sm_chauthtok"), nullptr);
    // Opened without RTLD_GLOBAL: its entry symbols do not leak into the process.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "pam_sm_chauthtok"), nullptr);
    // The reference has to be given back, since the teardown test starts by asserting that this
    // module is not loaded.
    EXPECT_EQ(_pam_dlclose(dl), 0);

    std::string missing = kModuleDir + "pam_not_there.so";
    EXPECT_EQ(_pam_dlopen(missing.c_str()), nullptr);
    // The text is fetched once and kept, because the loader's dlerror forgets an error as soon as
    // it has been read.
    const char *error = _pam_dlerror();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("pam_not_there.so"), std::string::npos) << error;
}

TEST_F(ModuleLoading, AuthLineRegistersLinkedPairWithOwnArgumentCopies)
{
    TestHandle h({.service = "svc"});
    ActionTable actions = action_table(ACTION_DONE);
    // One entry differs from the rest, so a copy that merely repeated a single action would not
    // match the table.
    actions[PAM_AUTH_ERR] = ACTION_DIE;
    Args block("one [two three] four");
    ASSERT_EQ(_pam_add_handler(h.get(), HANDLER_MODULE, 0, 3, TYPE_AUTH, actions.data(),
                               "pam_script.so", block.argc, block.argv, block.size),
              PAM_SUCCESS);

    auto auth = chain(h.service_chains().authenticate);
    auto setcred = chain(h.service_chains().setcred);
    // One auth line must give exactly one record in each of the two chains.
    ASSERT_EQ(auth.size(), 1u);
    ASSERT_EQ(setcred.size(), 1u);
    handler *first = auth[0];
    handler *second = setcred[0];
    for (handler *x : {first, second}) {
        EXPECT_EQ(x->handler_kind, HANDLER_MODULE);
        EXPECT_EQ(x->stack_level, 3);
        EXPECT_EQ(x->cached_retval, -1);
        EXPECT_EQ(x->grantor, 0);
        EXPECT_EQ(x->next, nullptr);
        EXPECT_STREQ(x->mod_name, "pam_script");
        EXPECT_EQ(std::vector<int32_t>(x->actions, x->actions + PAM_RESULT_COUNT),
                  std::vector<int32_t>(actions.data(), actions.data() + PAM_RESULT_COUNT));
        EXPECT_EQ(args_of(x), (std::vector<std::string>{"one", "two three", "four"}));
    }
    EXPECT_EQ(first->cached_retval_ref, &first->cached_retval);
    // The setcred record refers to the authenticate record's cached result, not to its own, so the
    // two share one value. The reference is a plain pointer, so the first record must live as long
    // as the second.
    EXPECT_EQ(second->cached_retval_ref, &first->cached_retval);
    EXPECT_EQ(reinterpret_cast<void *>(first->func), symbol_of(kScript, "pam_sm_authenticate"));
    EXPECT_EQ(reinterpret_cast<void *>(second->func), symbol_of(kScript, "pam_sm_setcred"));

    // Each handler has its own copy in its own block, right after the
    // record, whose slots point into itself; the name is the first's.
    ASSERT_NE(second->argv, first->argv);
    for (handler *x : {first, second}) {
        const char *begin = reinterpret_cast<const char *>(x->argv);
        // The slots start where the record ends, so record and arguments form one allocation and
        // argv must not be freed by itself.
        EXPECT_EQ(x->argv, reinterpret_cast<char **>(x + 1));
        for (int i = 0; i < x->argc; ++i) {
            // The slot array comes first in the block and the strings follow it, so each string
            // lies strictly after the start and before start plus block.size.
            EXPECT_GT(x->argv[i], begin);
            EXPECT_LT(x->argv[i], begin + block.size);
        }
    }
    // Both records hold the same name pointer, so the name may be released only once for the pair.
    EXPECT_EQ(second->mod_name, first->mod_name);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

// The pair's copy took argv[argc] from the block as it was: heap garbage
// for a module that walks the vector to a null pointer.
TEST_F(ModuleLoading, ArgvOfArgcOfBothHandlersOfAPairIsNull)
{
    TestHandle h({.service = "svc"});
    ActionTable actions = action_table(ACTION_OK);
    Args block("one [two three] four");
    // The bracketed text counts as one argument, so the vector has three entries and slot 3 is the
    // terminating one.
    ASSERT_EQ(block.argc, 3);
    // A block whose terminating slot holds garbage, as it once did.
    block.argv[block.argc] = reinterpret_cast<char *>(~uintptr_t{0} / 3);
    ASSERT_EQ(_pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_SESSION, actions.data(),
                               "pam_script.so", block.argc, block.argv, block.size),
              PAM_SUCCESS);
    // A session line fills both of these chains. The second record is the one to watch, because
    // its vector is a copy made from the block.
    for (handler *x : {h.service_chains().open_session, h.service_chains().close_session}) {
        ASSERT_NE(x, nullptr);
        ASSERT_NE(x->argv, nullptr);
        EXPECT_EQ(x->argv[x->argc], nullptr);
        EXPECT_EQ(args_of(x), (std::vector<std::string>{"one", "two three", "four"}));
    }
}

TEST_F(ModuleLoading, ModuleTypesFillTheirChainsOfTheChosenSet)
{
    struct Case {
        int type;
        int other;
        std::vector<int> filled;  // indexes into the six chains
    };
    const Case cases[] = {
        {TYPE_AUTH, 0, {0, 1}},    {TYPE_SESSION, 0, {3, 4}}, {TYPE_ACCOUNT, 0, {2}},
        {TYPE_PASSWORD, 0, {5}},   {TYPE_AUTH, 1, {0, 1}},    {TYPE_SESSION, 1, {3, 4}},
        {TYPE_ACCOUNT, 1, {2}},    {TYPE_PASSWORD, 1, {5}},
    };
    // The order must match that of chain_heads, because the same index picks both the chain and
    // the symbol expected in it.
    const char *symbols[] = {"pam_sm_authenticate", "pam_sm_setcred", "pam_sm_acct_mgmt",
                             "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok"};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " other " << c.other);
        TestHandle h({.service = "svc"});
        ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, c.type, "pam_script.so", nullptr, c.other),
                  PAM_SUCCESS);
        auto filled = chainfx::chain_heads(c.other ? h.other_chains() : h.service_chains());
        // The set that was not chosen must stay empty, which would reveal a line stored in both
        // sets or in the wrong one.
        auto untouched = chainfx::chain_heads(c.other ? h.service_chains() : h.other_chains());
        for (int i = 0; i < 6; ++i) {
            bool wanted = std::find(c.filled.begin(), c.filled.end(), i) != c.filled.end();
            ASSERT_EQ(filled[static_cast<size_t>(i)] != nullptr, wanted) << "chain " << i;
            EXPECT_EQ(untouched[static_cast<size_t>(i)], nullptr);
            if (wanted) {
                EXPECT_EQ(reinterpret_cast<void *>(filled[static_cast<size_t>(i)]->func),
                          symbol_of(kScript, symbols[i]));
            }
        }
    }
}

TEST_F(ModuleLoading, UnknownModuleTypeFailsWithoutMessageOrHandler)
{
    TestHandle h({.service = "svc"});
    for (int type : {0, 3, 16, -1}) {
        // A must-fail line without a path opens nothing, so the type is left as the only reason
        // for the failure.
        EXPECT_EQ(add_line(h.get(), HANDLER_MUST_FAIL, type, nullptr), PAM_ABORT);
    }
    EXPECT_EQ(chainfx::handler_count(h.service_chains()), 0u);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ModuleLoading, HandlersKeepRegistrationOrder)
{
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_ACCOUNT, "pam_script.so", "first"),
              PAM_SUCCESS);
    // A record without a module sits between two with one, showing that all kinds go through the
    // same append.
    ASSERT_EQ(add_line(h.get(), HANDLER_MUST_FAIL, TYPE_ACCOUNT, nullptr), PAM_SUCCESS);
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_ACCOUNT, "pam_authonly.so", "third"),
              PAM_SUCCESS);
    auto acct = chain(h.service_chains().acct_mgmt);
    ASSERT_EQ(acct.size(), 3u);
    EXPECT_EQ(args_of(acct[0]), std::vector<std::string>{"first"});
    EXPECT_EQ(acct[1]->handler_kind, HANDLER_MUST_FAIL);
    EXPECT_EQ(args_of(acct[2]), std::vector<std::string>{"third"});
}

// Registration remembers each chain's last record so that loading n lines
// costs n steps; that memory must never outlive the records it points to
// nor miss a record linked without it.
TEST_F(ModuleLoading, AppendsAtTrueChainEndAfterTeardownOrHandLinkedRecord)
{
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", "old1"), PAM_SUCCESS);
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", "old2"), PAM_SUCCESS);
    // This frees the records that the remembered chain ends point to. If those ends survived, the
    // next line would be linked behind freed memory and the chain heads would stay empty.
    ASSERT_EQ(_pam_free_handlers(h.get()), PAM_SUCCESS);

    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", "new"), PAM_SUCCESS);
    for (handler *head : {h.service_chains().authenticate, h.service_chains().setcred}) {
        auto records = chain(head);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(args_of(records[0]), std::vector<std::string>{"new"});
    }

    // Zeroed memory gives the record a null next pointer, so it properly ends the chain it is
    // linked into.
    auto *by_hand = static_cast<handler *>(std::calloc(1, sizeof(handler)));
    by_hand->handler_kind = HANDLER_MUST_FAIL;
    // Only the authenticate chain gets the extra record, so its remembered end is now one record
    // short while the setcred one is still right.
    h.service_chains().authenticate->next = by_hand;
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", "last"), PAM_SUCCESS);
    auto auth = chain(h.service_chains().authenticate);
    // The three are "new", the record linked by hand, and "last". Trusting the stale end would
    // have overwritten the link to the middle one and left two.
    ASSERT_EQ(auth.size(), 3u);
    EXPECT_EQ(auth[1], by_hand);
    EXPECT_EQ(args_of(auth[2]), std::vector<std::string>{"last"});
    EXPECT_EQ(chain(h.service_chains().setcred).size(), 2u);
}

// Records of many lines span several handler blocks; each keeps its own
// arguments and its partner's shared name, also when a reload after
// releasing the chains fills the same blocks again.
TEST_F(ModuleLoading, RecordsOfManyLinesKeepTheirArgumentsAcrossBlocks)
{
    TestHandle h({.service = "svc"});
    constexpr int kLines = 400;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kLines; ++i) {
            std::string args = "n=" + std::to_string(i) + (i % 7 == 0 ? " " + std::string(300, 'p') : "");
            ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", args.c_str()),
                      PAM_SUCCESS);
        }
        auto auth = chain(h.service_chains().authenticate);
        auto cred = chain(h.service_chains().setcred);
        ASSERT_EQ(auth.size(), static_cast<size_t>(kLines));
        ASSERT_EQ(cred.size(), static_cast<size_t>(kLines));
        for (size_t i = 0; i < auth.size(); ++i) {
            EXPECT_EQ(args_of(auth[i])[0], "n=" + std::to_string(i));
            EXPECT_EQ(args_of(cred[i]), args_of(auth[i]));
            EXPECT_EQ(cred[i]->mod_name, auth[i]->mod_name);
            EXPECT_STREQ(auth[i]->mod_name, "pam_script");
        }
        // The second round refills the blocks the first one left.
        _pam_release_chains(h.get());
        EXPECT_NE(h->handler_blocks, nullptr);
    }
    ASSERT_EQ(_pam_free_handlers(h.get()), PAM_SUCCESS);
    EXPECT_EQ(h->handler_blocks, nullptr);
}

// A stand-in loader that counts its work: each path opens as its own
// object, each symbol of an object has its own address.
struct CountingLoader {
    std::vector<std::string> opened;
    int lookups = 0;

    static void *open(void *context, const char *path)
    {
        auto *self = static_cast<CountingLoader *>(context);
        self->opened.emplace_back(path);
        return reinterpret_cast<void *>(self->opened.size() * 0x1000);
    }
    static void *symbol(void *context, void *module, const char *name)
    {
        ++static_cast<CountingLoader *>(context)->lookups;
        return static_cast<char *>(module) + (std::strcmp(name, "pam_sm_setcred") == 0 ? 8 : 0);
    }
    static int close(void *, void *) { return 0; }
    static const char *error(void *) { return "no error"; }
};

// However many modules a stack names, each is opened once and each of its
// entry functions looked up once per handle, and every line finds its own
// module, also after the chains were released and read again.
TEST_F(ModuleLoading, ManyModulesAreEachOpenedAndLookedUpOnce)
{
    CountingLoader loader;
    stack_inspector inspector{&loader, CountingLoader::open, CountingLoader::symbol,
                            CountingLoader::close, CountingLoader::error, nullptr, nullptr, nullptr};
    TestHandle h({.service = "svc"});
    h->inspector = &inspector;
    constexpr int kModules = 20;
    constexpr int kRounds = 4;
    auto path_of = [](int m) { return "/nonexistent/counted-" + std::to_string(m) + ".so"; };
    for (int load = 0; load < 2; ++load) {
        for (int round = 0; round < kRounds; ++round) {
            for (int m = 0; m < kModules; ++m) {
                ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, path_of(m).c_str()), PAM_SUCCESS);
            }
        }
        EXPECT_EQ(loader.opened.size(), static_cast<size_t>(kModules));
        EXPECT_EQ(loader.lookups, 2 * kModules);
        ASSERT_EQ(h.table().modules_used, kModules);
        auto auth = chain(h.service_chains().authenticate);
        auto cred = chain(h.service_chains().setcred);
        ASSERT_EQ(auth.size(), static_cast<size_t>(kModules * kRounds));
        for (size_t i = 0; i < auth.size(); ++i) {
            const auto module = static_cast<uintptr_t>(i % kModules + 1) * 0x1000;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(auth[i]->func), module) << i;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(cred[i]->func), module + 8) << i;
        }
        _pam_release_chains(h.get());
    }
    ASSERT_EQ(_pam_free_handlers(h.get()), PAM_SUCCESS);
    h->inspector = nullptr;
}

TEST_F(ModuleLoading, LinesNamingOneModuleShareOneEntryAndHandle)
{
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so"), PAM_SUCCESS);
    // The first line gave a bare name and this one the full path. Both resolve to the same text,
    // so they share an entry although their types differ.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_SESSION, kScript.c_str()), PAM_SUCCESS);
    ASSERT_EQ(h.table().modules_used, 1);
    EXPECT_STREQ(h.table().modules[0].path, kScript.c_str());
    EXPECT_EQ(h.table().modules[0].module_type, MODULE_DYNAMIC);
    EXPECT_NE(h.table().modules[0].dl_handle, nullptr);
    EXPECT_NE(h.service_chains().authenticate->func, nullptr);
    EXPECT_NE(h.service_chains().open_session->func, nullptr);

    // Another spelling of the same file is another entry.
    std::string doubled = kModuleDir + "/pam_script.so";
    // Entries are matched by the text of the path, not by the file behind it, so the doubled slash
    // is enough to make a second one.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_ACCOUNT, doubled.c_str()), PAM_SUCCESS);
    ASSERT_EQ(h.table().modules_used, 2);
    EXPECT_STREQ(h.table().modules[1].path, doubled.c_str());
    EXPECT_EQ(h.table().modules[1].module_type, MODULE_DYNAMIC);
}

TEST_F(ModuleLoading, FifthDistinctModuleGrowsTableByFour)
{
    TestHandle h({.service = "svc"});
    // The modules do not exist, but a module that fails to load still takes a slot, so nine names
    // are enough to make the table grow twice.
    for (int i = 0; i < 9; ++i) {
        std::string path = kModuleDir + "pam_absent_" + std::to_string(i) + ".so";
        ASSERT_EQ(add_line(h.get(), HANDLER_SILENT_MODULE, TYPE_ACCOUNT, path.c_str()),
                  PAM_SUCCESS);
        EXPECT_EQ(h.table().modules_used, i + 1);
        // Entries 1 to 4 fit the first four slots, the fifth (i = 4) raises the capacity to 8, and
        // the ninth (i = 8) raises it to 12.
        EXPECT_EQ(h.table().modules_allocated, i < 4 ? 4 : (i < 8 ? 8 : 12));
    }
    // All paths are read again at the end, because growing the table may move it and must carry
    // the earlier entries along.
    for (int i = 0; i < 9; ++i) {
        std::string path = kModuleDir + "pam_absent_" + std::to_string(i) + ".so";
        EXPECT_STREQ(h.table().modules[i].path, path.c_str());
    }
}

TEST_F(ModuleLoading, FaultyModuleIsEnteredOnceAndReportedOnce)
{
    TestHandle h({.service = "svc"});
    std::string path = kModuleDir + "pam_missing.so";
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_missing.so"), PAM_SUCCESS);
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_ACCOUNT, "pam_missing.so"), PAM_SUCCESS);

    ASSERT_EQ(h.table().modules_used, 1);
    // The failed module keeps its entry, marked faulty. The second line finds it there, so the
    // file is not tried again and nothing more is logged.
    EXPECT_EQ(h.table().modules[0].module_type, MODULE_FAULTY);
    EXPECT_EQ(h.table().modules[0].dl_handle, nullptr);
    for (handler *x : {h.service_chains().authenticate, h.service_chains().setcred, h.service_chains().acct_mgmt}) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->func, nullptr);
        // The failure shows only in the null function pointer; the kind stays as configured and
        // registration still succeeds.
        EXPECT_EQ(x->handler_kind, HANDLER_MODULE);
        EXPECT_STREQ(x->mod_name, "pam_missing");
    }
    auto lines = logcap::lines();
    // One message gives the loader's reason and the other reports the faulty entry; the second
    // line adds none.
    ASSERT_EQ(lines.size(), 2u) << logcap::dump();
    EXPECT_EQ(lines[0].priority, LOG_ERR | LOG_AUTHPRIV);
    // A result of 0 from rfind with start 0 means that the text begins with this prefix.
    EXPECT_EQ(lines[0].text.rfind("pam unable to dlopen(" + path + "): ", 0), 0u) << lines[0].text;
    // The first and last positions differ, so the name occurs at least twice: in the path of our
    // own prefix and again in the loader's reason.
    EXPECT_NE(lines[0].text.find("pam_missing.so"), lines[0].text.rfind("pam_missing.so"));
    EXPECT_TRUE(logged(LOG_ERR, "adding faulty module: " + path));
}

TEST_F(ModuleLoading, SilentFirstLineKeepsEveryLaterLineQuiet)
{
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_SILENT_MODULE, TYPE_SESSION, "pam_missing.so"),
              PAM_SUCCESS);
    // This line is not silent itself, but the entry is already marked faulty by the first one, so
    // there is no new attempt to report.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_missing.so"), PAM_SUCCESS);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
    EXPECT_EQ(h.service_chains().open_session->handler_kind, HANDLER_SILENT_MODULE);
    EXPECT_EQ(h.service_chains().open_session->func, nullptr);
    // The kind belongs to the handler and not to the shared entry, so the two records differ
    // although they use the same module.
    EXPECT_EQ(h.service_chains().authenticate->handler_kind, HANDLER_MODULE);
}

TEST_F(ModuleLoading, IsaPathIsRetriedWithModuleDirectoryButKeptAsWritten)
{
    sysroot::TempDir tmp;
    sysroot::make_dirs(tmp.path() + "/a/b");
    sysroot::make_dirs(tmp.path() + "/lib/security");
    // This is the only copy of the module below the temporary directory, so a successful load
    // proves that "$ISA" was replaced by something that leads here from a/b.
    sysroot::copy_file(kScript, tmp.path() + "/lib/security/pam_script.so");
    std::string written = tmp.path() + "/a/b/$ISA/pam_script.so";

    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_PASSWORD, written.c_str()), PAM_SUCCESS);
    ASSERT_EQ(h.table().modules_used, 1);
    // The table keeps the configured text and not the path that was finally opened, so a later
    // line written the same way finds this entry.
    EXPECT_STREQ(h.table().modules[0].path, written.c_str());
    EXPECT_EQ(h.table().modules[0].module_type, MODULE_DYNAMIC);
    EXPECT_NE(h.service_chains().chauthtok->func, nullptr);
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();

    // Only the first "$ISA" is replaced.
    std::string twice = tmp.path() + "/a/b/$ISA/$ISA/pam_script.so";
    // The second "$ISA" stays in the path literally, and no directory of that name exists, so the
    // load fails.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_PASSWORD, twice.c_str()), PAM_SUCCESS);
    EXPECT_EQ(h.table().modules[1].module_type, MODULE_FAULTY);
    EXPECT_TRUE(logged(LOG_ERR, "adding faulty module: " + twice)) << logcap::dump();
}

// The retry of a "$ISA" path opens a second path; the loader's reason in the
// log line must still be the one for the path as configured.
TEST_F(ModuleLoading, IsaRetryKeepsTheLoaderReasonOfTheConfiguredPath)
{
    sysroot::TempDir tmp;
    // No such directory or module exists, so both the first attempt and the retry fail, and the
    // test can see which of the two reasons is logged.
    const std::string written = tmp.path() + "/nowhere/$ISA/pam_absent.so";
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_PASSWORD, written.c_str()), PAM_SUCCESS);
    // The reason's wording is the C library's own ("PATH: cannot open ..."
    // on glibc, "library \"PATH\" not found" on Android): it names the
    // configured path, whatever the words around it.
    const std::string head = "unable to dlopen(" + written + "): ";
    int reasons = 0;
    for (const auto &line : logcap::lines()) {
        size_t at = line.text.find(head);
        if (at != std::string::npos) {
            ++reasons;
            // The search starts behind our own prefix, which already contains the path, so a match
            // can only come from the loader's text.
            EXPECT_NE(line.text.find(written, at + head.size()), std::string::npos) << line.text;
        }
    }
    EXPECT_EQ(reasons, 1) << logcap::dump();
}

TEST_F(ModuleLoading, MissingEntrySymbolsAreLoggedAndLeaveNullFunctions)
{
    TestHandle h({.service = "svc"});
    // The module has no pam_sm_setcred, yet the call succeeds and both records are linked; only
    // the function pointer of the second stays null.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_authonly.so"), PAM_SUCCESS);
    EXPECT_NE(h.service_chains().authenticate->func, nullptr);
    EXPECT_EQ(h.service_chains().setcred->func, nullptr);
    EXPECT_TRUE(logged(LOG_ERR, "unable to resolve symbol: pam_sm_setcred")) << logcap::dump();
    EXPECT_EQ(logcap::count(), 1u) << logcap::dump();

    // Cleared so that the count below covers the two session symbols alone.
    logcap::clear();
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_SESSION, "pam_nosyms.so"), PAM_SUCCESS);
    EXPECT_EQ(h.service_chains().open_session->func, nullptr);
    EXPECT_EQ(h.service_chains().close_session->func, nullptr);
    EXPECT_TRUE(logged(LOG_ERR, "unable to resolve symbol: pam_sm_open_session"));
    EXPECT_TRUE(logged(LOG_ERR, "unable to resolve symbol: pam_sm_close_session"));
    EXPECT_EQ(logcap::count(), 2u) << logcap::dump();
}

TEST_F(ModuleLoading, ModuleNameIsBaseNameCutAtLastDot)
{
    const struct {
        const char *path;
        // A null name marks a path that gives no usable module name. "sub/dir/x.y.z" gives "x.y",
        // while ".so" and a path ending in a slash leave nothing. A lone "?" is refused as well,
        // but "?.so" as a result is accepted.
        const char *name;
    } cases[] = {
        {"pam_script.so", "pam_script"},
        {"pam_two.ext.so", "pam_two.ext"},
        {"/nowhere/dir.d/plain", "plain"},
        {"sub/dir/x.y.z", "x.y"},
        {"pam_script.so/", nullptr},
        {".so", nullptr},
        {"/nowhere/.hidden", nullptr},
        {"?", nullptr},
        {"?.so", nullptr},
        {"/nowhere/?.so.1", "?.so"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TestHandle h({.service = "svc"});
        // The silent kind keeps the load failures of these mostly absent files quiet; the name is
        // derived from the path whether or not the module loads.
        int retval = add_line(h.get(), HANDLER_SILENT_MODULE, TYPE_ACCOUNT, c.path);
        // Checked before the result is looked at, because the record must be in the chain in both
        // cases.
        ASSERT_NE(h.service_chains().acct_mgmt, nullptr);
        if (c.name != nullptr) {
            EXPECT_EQ(retval, PAM_SUCCESS);
            EXPECT_STREQ(h.service_chains().acct_mgmt->mod_name, c.name);
        } else {
            // Registration fails, but the record stays in its chain.
            EXPECT_EQ(retval, PAM_ABORT);
            EXPECT_EQ(h.service_chains().acct_mgmt->mod_name, nullptr);
        }
    }
}

TEST_F(ModuleLoading, TwoExtensionModuleLoadsFromModuleDirectory)
{
    TestHandle h({.service = "svc"});
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_two.ext.so"), PAM_SUCCESS);
    EXPECT_EQ(h.table().modules[0].module_type, MODULE_DYNAMIC);
    EXPECT_STREQ(h.service_chains().authenticate->mod_name, "pam_two.ext");
    EXPECT_NE(h.service_chains().authenticate->func, nullptr);
    EXPECT_STREQ(h.service_chains().setcred->mod_name, "pam_two.ext");
}

TEST_F(ModuleLoading, LinesWithoutModuleLoadNothing)
{
    TestHandle h({.service = "svc"});
    // The arguments after the null path are no module arguments, the service's own chain set,
    // stack level 2, and ACTION_BAD for every result.
    ASSERT_EQ(add_line(h.get(), HANDLER_MUST_FAIL, TYPE_AUTH, nullptr, nullptr, 0, 2, ACTION_BAD),
              PAM_SUCCESS);
    // A must-fail line naming a module does not open it either.
    ASSERT_EQ(add_line(h.get(), HANDLER_MUST_FAIL, TYPE_ACCOUNT, "pam_script.so"), PAM_SUCCESS);
    // Neither does a module line without a path.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_PASSWORD, nullptr), PAM_SUCCESS);
    ActionTable undefined = action_table(ACTION_UNDEF);
    // Called directly instead of through add_line, so that the argument count, vector and size are
    // all plainly zero.
    ASSERT_EQ(_pam_add_handler(h.get(), HANDLER_SUBSTACK, 0, 1, TYPE_SESSION, undefined.data(),
                               "stacks/inner.conf", 0, nullptr, 0),
              PAM_SUCCESS);
    EXPECT_EQ(h.table().modules_used, 0);

    for (handler *x : {h.service_chains().authenticate, h.service_chains().setcred}) {
        EXPECT_EQ(x->handler_kind, HANDLER_MUST_FAIL);
        // A line without a path gets this placeholder, so mod_name is set even where there is no
        // module to name.
        EXPECT_STREQ(x->mod_name, "<*unknown module*>");
        EXPECT_EQ(x->func, nullptr);
        EXPECT_EQ(x->stack_level, 2);
        EXPECT_TRUE(chainfx::all_actions(x, ACTION_BAD));
    }
    // The name still comes from the path, although the module behind it was never opened.
    EXPECT_STREQ(h.service_chains().acct_mgmt->mod_name, "pam_script");
    EXPECT_EQ(h.service_chains().acct_mgmt->func, nullptr);
    EXPECT_STREQ(h.service_chains().chauthtok->mod_name, "<*unknown module*>");
    for (handler *x : {h.service_chains().open_session, h.service_chains().close_session}) {
        EXPECT_EQ(x->handler_kind, HANDLER_SUBSTACK);
        EXPECT_STREQ(x->mod_name, "inner");
        EXPECT_EQ(x->func, nullptr);
        EXPECT_EQ(x->argc, 0);
        // Without arguments there is no vector at all, not even one holding just the terminating
        // null, so code walking argv must check for null first.
        EXPECT_EQ(x->argv, nullptr);
        EXPECT_TRUE(chainfx::all_actions(x, ACTION_UNDEF));
    }
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
}

TEST_F(ModuleLoading, TeardownClosesModulesAndEmptiesEverything)
{
    TestHandle h({.service = "svc"});
    // Holds only if the tests before this one have released the module, since the check looks at
    // the whole process.
    ASSERT_FALSE(is_loaded(kScript));
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", "a b"), PAM_SUCCESS);
    // This adds a faulty entry without a loader handle and a record in the other chain set, so the
    // teardown has to cope with both.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_SESSION, "pam_missing.so", "c", 1),
              PAM_SUCCESS);
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_ACCOUNT, "pam_authonly.so"), PAM_SUCCESS);
    EXPECT_TRUE(is_loaded(kScript));
    // Adding lines directly reads no configuration, so the flag is raised by hand for the teardown
    // to reset.
    h.table().handlers_loaded = 1;

    ASSERT_EQ(_pam_free_handlers(h.get()), PAM_SUCCESS);
    // The loader drops a module only when its last reference goes, so this also shows that no line
    // took a reference that was not given back.
    EXPECT_FALSE(is_loaded(kScript));
    EXPECT_FALSE(is_loaded(kModuleDir + "pam_authonly.so"));
    // The pointer and the count must be reset together, or the next registration would look for
    // its module in freed memory.
    EXPECT_EQ(h.table().modules, nullptr);
    EXPECT_EQ(h.table().modules_used, 0);
    EXPECT_EQ(h.table().handlers_loaded, 0);
    EXPECT_EQ(chainfx::handler_count(h.service_chains()), 0u);
    EXPECT_EQ(chainfx::handler_count(h.other_chains()), 0u);

    // The handle can be filled again from nothing.
    ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so"), PAM_SUCCESS);
    EXPECT_EQ(h.table().modules_used, 1);
}

TEST_F(ModuleLoading, ScriptModuleReturnsWhatItsArgumentsSay)
{
    // A named entry wins over default, and of two settings for one entry the later counts: "auth=7
    // auth=incomplete" gives PAM_INCOMPLETE. A value out of range, such as 32, or an unknown key
    // makes both entries return PAM_SERVICE_ERR, even the one the argument does not name.
    const struct {
        const char *args;
        int auth;
        int setcred;
    } cases[] = {
        {nullptr, PAM_SUCCESS, PAM_SUCCESS},
        {"auth=auth_err", PAM_AUTH_ERR, PAM_SUCCESS},
        {"default=ignore setcred=12", PAM_IGNORE, PAM_NEW_AUTHTOK_REQD},
        {"auth=7 auth=incomplete", PAM_INCOMPLETE, PAM_SUCCESS},
        {"auth=32", PAM_SERVICE_ERR, PAM_SERVICE_ERR},
        {"sucess=1", PAM_SERVICE_ERR, PAM_SERVICE_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        TestHandle h({.service = "svc"});
        ASSERT_EQ(add_line(h.get(), HANDLER_MODULE, TYPE_AUTH, "pam_script.so", c.args),
                  PAM_SUCCESS);
        handler *auth = h.service_chains().authenticate;
        handler *setcred = h.service_chains().setcred;
        // The function is called straight from the record with the record's own arguments, so the
        // result shows that the stored vector is usable as it stands.
        EXPECT_EQ(auth->func(h.get(), 0, auth->argc, const_cast<const char **>(auth->argv)),
                  c.auth);
        // The setcred record has its own copy of the same arguments, so both functions see every
        // setting and each picks out its own.
        EXPECT_EQ(setcred->func(h.get(), 0, setcred->argc,
                                const_cast<const char **>(setcred->argv)),
                  c.setcred);
    }
    EXPECT_TRUE(logged(LOG_ERR, "pam_script: bad argument sucess=1")) << logcap::dump();
}
