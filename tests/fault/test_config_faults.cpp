// Allocation failures while modules are loaded, handlers registered and
// configuration files read: each failure ends in its result and message,
// and tearing the handle down afterwards leaves nothing allocated.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_double.h"
#include "chain_fixture.h"
#include "log_capture.h"
#include "sysroot.h"

using Args = chainfx::ArgBlock;
using chainfx::chain;

namespace {

const std::string kScript = std::string(PAM_MODULE_DIR) + "pam_script.so";

// The last LOG_CRIT line of a run ("" when there is none): a failed copy
// is reported by the copying function first, then by its caller.
std::string last_crit_line()
{
    std::string found;
    for (const auto &line : logcap::lines()) {
        if ((line.priority & LOG_PRIMASK) == LOG_CRIT) {
            found = line.text;
        }
    }
    return found;
}

bool crit(const std::string &message) { return logcap::has(LOG_CRIT | LOG_AUTHPRIV, "pam " + message); }

// The loader keeps its last error text until it has been read and asked
// for again; release it while the double still tracks blocks.
void release_loader_error()
{
    (void)_pam_dlerror();
    (void)_pam_dlerror();
}

// Ends one run of a sweep: tears the handle down while the double still
// tracks blocks, then checks that nothing allocated in the run is left.
// Returns whether the run had a failure injected.
bool finish_run(TestHandle &h, long n)
{
    bool injected = allocdbl::injected();
    _pam_free_handlers(h.get());
    release_loader_error();
    allocdbl::disarm();
    EXPECT_EQ(allocdbl::live_blocks(), 0) << "run " << n << "\n" << logcap::dump();
    return injected;
}

}  // namespace

// Records are carved from the handle's handler blocks; arguments too long
// for the room left make each record of a pair start a block of its own,
// so that both records of the line meet an allocation.
const std::string kBlockFillingArgs = std::string(5000, 'x') + " [b c]";

TEST(ConfigFaults, PairRegistrationFailsAtEachAllocationWithItsMessage)
{
    // In order: the block of record #1 (with its name), the block of record
    // #2 (with its argument copy).
    const std::vector<std::string> expected = {"cannot malloc struct handler #1",
                                               "cannot malloc struct handler #2"};
    long points = allocdbl::sweep([&](long n) {
        TestHandle h({.service = "svc"});
        ActionTable actions = action_table(ACTION_OK);
        // The module is already in the table: no loader call in the measured part.
        if (_pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_ACCOUNT, actions.data(),
                             kScript.c_str(), 0, nullptr, 0) != PAM_SUCCESS) {
            ADD_FAILURE() << "set-up";
            return false;
        }
        Args block(kBlockFillingArgs.c_str());
        logcap::clear();
        allocdbl::arm(n);
        int retval = _pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_AUTH, actions.data(),
                                      kScript.c_str(), block.argc, block.argv, block.size);
        bool injected = finish_run(h, n);
        if (!injected) {
            EXPECT_EQ(retval, PAM_SUCCESS);
            return true;
        }
        EXPECT_EQ(retval, PAM_ABORT) << "run " << n;
        size_t index = static_cast<size_t>(n - 1);
        if (index >= expected.size()) {
            ADD_FAILURE() << "unexpected allocation " << n << "\n" << logcap::dump();
            return false;
        }
        EXPECT_TRUE(crit(expected[index])) << "run " << n << "\n" << logcap::dump();
        EXPECT_EQ(logcap::count(), 1u) << "run " << n << "\n" << logcap::dump();
        return true;
    });
    EXPECT_EQ(points, static_cast<long>(expected.size()));
}

TEST(ConfigFaults, RecordsLeftByFailedRegistrationAreConsistent)
{
    TestHandle h({.service = "svc"});
    ActionTable actions = action_table(ACTION_OK);
    ASSERT_EQ(_pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_ACCOUNT, actions.data(),
                               kScript.c_str(), 0, nullptr, 0),
              PAM_SUCCESS);
    Args block((kBlockFillingArgs + " b").c_str());
    allocdbl::arm(2);  // the second record's block, which would carry its argument copy
    int retval = _pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_SESSION, actions.data(),
                                  kScript.c_str(), block.argc, block.argv, block.size);
    allocdbl::disarm();
    ASSERT_EQ(retval, PAM_ABORT);
    handler *first = h.service_chains().open_session;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->argc, 3);
    ASSERT_NE(first->argv, nullptr);
    EXPECT_EQ(first->argv[0], std::string(5000, 'x'));
    EXPECT_STREQ(first->argv[1], "b c");
    EXPECT_STREQ(first->argv[2], "b");
    EXPECT_STREQ(first->mod_name, "pam_script");
    EXPECT_EQ(first->next, nullptr);
    // No half-made partner: the chain it would have joined stays empty.
    EXPECT_EQ(h.service_chains().close_session, nullptr);
}

TEST(ConfigFaults, ModuleLoadingFailsClosedOrKeepsAFaultyModule)
{
    TestHandle warm({.service = "svc"});
    ActionTable actions = action_table(ACTION_OK);
    _pam_add_handler(warm.get(), HANDLER_MODULE, 0, 0, TYPE_AUTH, actions.data(), "pam_script.so",
                     0, nullptr, 0);
    _pam_free_handlers(warm.get());

    const std::vector<std::string> failures = {
        "cannot malloc full mod path", "realloc returned NULL in _pam_load_module",
        "no memory for module path", "_pam_strdup: failed to get memory",
        "cannot malloc struct handler #1", "cannot malloc struct handler #2"};
    long points = allocdbl::sweep([&](long n) {
        TestHandle h({.service = "svc"});
        logcap::clear();
        allocdbl::arm(n);
        int retval = _pam_add_handler(h.get(), HANDLER_MODULE, 0, 0, TYPE_AUTH, actions.data(),
                                      "pam_script.so", 0, nullptr, 0);
        int module_type = h.table().modules_used > 0 ? h.table().modules[0].module_type : -1;
        bool injected = finish_run(h, n);
        if (!injected) {
            EXPECT_EQ(retval, PAM_SUCCESS);
            return true;
        }
        if (retval == PAM_SUCCESS) {
            // The loader itself ran out: the module is kept as faulty, and said so.
            if (module_type == MODULE_FAULTY) {
                EXPECT_TRUE(logcap::contains("adding faulty module: ")) << logcap::dump();
            }
            return true;
        }
        EXPECT_EQ(retval, PAM_ABORT) << "run " << n;
        std::string line = last_crit_line();
        bool known = false;
        for (const std::string &message : failures) {
            known = known || line == "pam " + message;
        }
        EXPECT_TRUE(known) << "run " << n << "\n" << logcap::dump();
        return true;
    });
    // At least the copy of the module path and the handler block both
    // records of the line come from; the platform's loader may add its own.
    EXPECT_GE(points, 2);
}

TEST(ConfigFaults, ConfigurationReadingFailsClosedWithoutLeaks)
{
    sysroot::clear_config();
    sysroot::TempDir dir;
    dir.write("svc", "auth required pam_script.so a [b c]\n"
                     "account include common\n"
                     "session substack common\n"
                     "-password optional pam_missing.so\n");
    dir.write("common", "account required pam_authonly.so x\n"
                        "session optional pam_script.so y\n");
    dir.write("other", "auth required pam_script.so z\n");
    {
        TestHandle warm({.service = "svc", .confdir = dir.path().c_str()});
        ASSERT_EQ(_pam_init_handlers(warm.get()), PAM_SUCCESS) << logcap::dump();
    }

    long points = allocdbl::sweep([&](long n) {
        TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
        logcap::clear();
        allocdbl::arm(n);
        int retval = _pam_init_handlers(h.get());
        int loaded = h.table().handlers_loaded;
        bool injected = finish_run(h, n);
        if (!injected) {
            EXPECT_EQ(retval, PAM_SUCCESS);
            return true;
        }
        if (n == 1) {
            // The module table is the first allocation.
            EXPECT_EQ(retval, PAM_BUF_ERR);
            EXPECT_TRUE(crit("_pam_init_handlers: no memory loading module")) << logcap::dump();
            return true;
        }
        EXPECT_TRUE(retval == PAM_SUCCESS || retval == PAM_ABORT) << "run " << n << ": " << retval;
        EXPECT_EQ(loaded, retval == PAM_SUCCESS ? 1 : 0);
        if (retval == PAM_ABORT) {
            EXPECT_TRUE(logcap::has(LOG_ERR | LOG_AUTHPRIV, "pam error reading PAM configuration file"))
                << "run " << n << "\n" << logcap::dump();
        }
        return true;
    });
    EXPECT_GT(points, 10);
}

// Out of memory while copying a module line's arguments, the line was
// registered without them: "auth required pam_script.so auth=perm_denied"
// became a module that grants. Such a line now fails instead.
TEST(ConfigFaults, ModuleLineWhoseArgumentsCannotBeCopiedFailsInsteadOfRunningWithout)
{
    sysroot::TempDir dir;
    dir.write("svc", "auth required pam_script.so auth=perm_denied\n");
    dir.write("other", "account required pam_script.so\n");
    {
        TestHandle warm({.service = "svc", .confdir = dir.path().c_str()});
        ASSERT_EQ(_pam_init_handlers(warm.get()), PAM_SUCCESS) << logcap::dump();
    }
    int runs_with_lost_arguments = 0;
    long points = allocdbl::sweep([&](long n) {
        TestHandle h({.service = "svc", .confdir = dir.path().c_str()});
        allocdbl::arm(n, allocdbl::Mode::FailOnce);
        int rc = _pam_init_handlers(h.get());
        allocdbl::disarm();
        if (rc != PAM_SUCCESS) {
            return true;
        }
        for (handler *x : chainfx::chain(h.service_chains().authenticate)) {
            const bool intact = x->argc == 1 && std::strcmp(x->argv[0], "auth=perm_denied") == 0;
            if (!intact) {
                ++runs_with_lost_arguments;
                EXPECT_EQ(x->handler_kind, HANDLER_MUST_FAIL) << "run " << n;
            }
        }
        return !::testing::Test::HasFailure();
    });
    EXPECT_GT(points, 0);
    EXPECT_GT(runs_with_lost_arguments, 0) << "no run failed the argument copy";
}
