// Faults found by the interface sweep and the fuzz targets, each kept as
// the story of how it showed.
#include <gtest/gtest.h>
#include <security/pam_modutil.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "account_double.h"
#include "alloc_double.h"
#include "chain_fixture.h"
#include "log_capture.h"
#include "module_handle.h"
#include "sysroot.h"

namespace {

using allocdbl::Mode;

// Out of memory, storing the record failed for every key alike, and the
// lookup went on to the next key for each of two billion counters: the
// caller hung. The search now ends at the first failed store.
TEST(HardeningRegressions, KeptLookupStopsAtTheFirstFailedStoreInsteadOfTryingEveryCounter)
{
    accountdbl::reset();
    accountdbl::add_account({"alice", 1500, 1500});
    long needed = 0;
    {
        ModuleHandle h;
        allocdbl::arm(0);
        passwd *pw = pam_modutil_getpwnam(h, "alice");
        allocdbl::disarm();
        ASSERT_NE(pw, nullptr);
        needed = allocdbl::allocations();
    }
    // From the last allocation on (the store's copy of the key) nothing can
    // be allocated: each further key would try again (and log its failure).
    ModuleHandle h;
    allocdbl::arm(needed, Mode::FailFromNOn);
    passwd *pw = pam_modutil_getpwnam(h, "alice");
    const long tried = allocdbl::allocations();
    allocdbl::disarm();
    EXPECT_EQ(pw, nullptr);
    EXPECT_LT(tried, needed + 10) << "the lookup kept trying further keys";
    EXPECT_TRUE(h.data_names().empty());
    accountdbl::reset();
}

// Out of memory while copying a module line's arguments, the line was
// registered without them: "auth required pam_script.so auth=perm_denied"
// became a module that grants. Such a line now fails instead.
TEST(HardeningRegressions, ModuleLineWhoseArgumentsCannotBeCopiedFailsInsteadOfRunningWithout)
{
    sysroot::TempDir dir;
    dir.write("svc", "auth required pam_script.so auth=perm_denied\n");
    dir.write("other", "account required pam_script.so\n");
    {
        chainfx::BareHandle warm("svc", dir.path().c_str());
        ASSERT_EQ(_pam_init_handlers(warm.get()), PAM_SUCCESS) << logcap::dump();
    }
    int runs_with_lost_arguments = 0;
    long points = allocdbl::sweep([&](long n) {
        chainfx::BareHandle h("svc", dir.path().c_str());
        allocdbl::arm(n, Mode::FailOnce);
        int rc = _pam_init_handlers(h.get());
        allocdbl::disarm();
        if (rc != PAM_SUCCESS) {
            return true;
        }
        for (handler *x : chainfx::chain(h.conf().authenticate)) {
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

}  // namespace
