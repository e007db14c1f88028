// Tokens dropped by pam_authenticate are zeroed before their memory goes
// back to the allocator: checked on the freed blocks themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_double.h"
#include "audit_double.h"
#include "../unit/scripted_stack.h"

using namespace stackfix;

namespace {

struct Watched {
    const void *block;
    size_t length;
    bool freed;
    bool zeroed;
};

Watched g_tokens[2];

void inspect_free(const void *block, size_t)
{
    for (Watched &w : g_tokens) {
        // Only the first free counts: the address may be handed out again.
        if (block == w.block && !w.freed) {
            w.freed = true;
            const auto *bytes = static_cast<const unsigned char *>(block);
            w.zeroed = true;
            for (size_t i = 0; i < w.length; ++i) {
                w.zeroed = w.zeroed && bytes[i] == 0;
            }
        }
    }
}

void watch(int slot, const char *token)
{
    g_tokens[slot] = {token, std::strlen(token), false, false};
}

TEST(TokenWipe, AuthenticateZeroesBothTokensBeforeFreeingThem)
{
    for (int result : {PAM_SUCCESS, PAM_AUTH_ERR}) {
        Stack stack({mod("a", required, result)});
        Handle h;
        h.use(stack);
        auditdbl::reset();
        h->authtok = strdup("secret-token");
        h->oldauthtok = strdup("older-secret");
        watch(0, h->authtok);
        watch(1, h->oldauthtok);

        allocdbl::on_free(inspect_free);
        allocdbl::arm(0);
        int got = pam_authenticate(h.get(), 0);
        allocdbl::disarm();
        allocdbl::on_free(nullptr);

        EXPECT_EQ(got, result);
        EXPECT_EQ(h->authtok, nullptr);
        EXPECT_EQ(h->oldauthtok, nullptr);
        for (const Watched &w : g_tokens) {
            EXPECT_TRUE(w.freed);
            EXPECT_TRUE(w.zeroed);
        }
    }
}

}  // namespace
