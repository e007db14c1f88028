// Tokens dropped by pam_authenticate are zeroed before their memory goes
// back to the allocator: checked on the freed blocks themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_double.h"
#include "audit_double.h"
#include "freed_watch.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

TEST(TokenWipe, AuthenticateZeroesBothTokensBeforeFreeingThem)
{
    for (int result : {PAM_SUCCESS, PAM_AUTH_ERR}) {
        Stack stack({mod("a", required, result)});
        TestHandle h(kWalkable);
        use(h, stack);
        auditdbl::reset();
        h->authtok = strdup("secret-token");
        h->oldauthtok = strdup("older-secret");
        freedwatch::reset();
        freedwatch::watch_string(h->authtok);
        freedwatch::watch_string(h->oldauthtok);

        allocdbl::arm(0);
        int got = pam_authenticate(h.get(), 0);
        allocdbl::disarm();
        freedwatch::stop();

        EXPECT_EQ(got, result);
        EXPECT_EQ(h->authtok, nullptr);
        EXPECT_EQ(h->oldauthtok, nullptr);
        ASSERT_EQ(freedwatch::count(), 2u);
        freedwatch::expect_watched_wiped("the tokens");
    }
}

}  // namespace
