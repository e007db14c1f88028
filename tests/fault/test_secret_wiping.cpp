// Secrets across a whole transaction: the user name the conversation
// answers (after first asking to be resumed), the tokens, the
// X-authorisation data and environment strings. Every block the allocator
// gets back while the transaction runs is inspected as it is freed: none
// may still hold a secret, and each block known to have held one must be
// all zeros. Module arguments from the configuration count as secrets too:
// after the handle ends, neither a freed block nor the dead part of the
// stack may hold one.
#include <gtest/gtest.h>
#include <security/pam_ext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_double.h"
#include "config/pam_conf_stream.h"
#include "freed_watch.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "sysroot.h"

namespace {

// Every secret starts with the inspector's marker, so a freed block can be
// searched for any of them.
constexpr char kUserAnswer[] = "S3CR3T-user";
constexpr char kToken[] = "S3CR3T-token";
constexpr char kOldToken[] = "S3CR3T-old-token";
constexpr char kXauthData[] = "S3CR3T-xauth-data";
constexpr char kXauthData2[] = "S3CR3T-xauth-again";

// An argument of a module line, as a password or key given to a module
// would stand there.
constexpr char kModuleArgument[] = "ARGS3CR3T-module-option";

using freedwatch::watch;
using freedwatch::watch_string;

// ---- the application --------------------------------------------------------

struct Application {
    pam_handle_t *pamh = nullptr;
    int conversations = 0;
};

// Asks to be called again the first time; then answers the user-name
// prompt. While a module holds the handle it also stands in for a module
// that sets both tokens, as a password module would after prompting. Its
// own conversation: it watches every secret it hands the library.
int conversation(int num_msg, const pam_message **msg, pam_response **resp, void *appdata)
{
    auto *app = static_cast<Application *>(appdata);
    if (app->conversations++ == 0) {
        return PAM_CONV_AGAIN;
    }
    auto *answers = static_cast<pam_response *>(calloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
    if (answers == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < num_msg; ++i) {
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            answers[i].resp = strdup(kUserAnswer);
            watch_string(answers[i].resp);
        }
    }
    *resp = answers;
    if (pam_set_item(app->pamh, PAM_AUTHTOK, kToken) == PAM_SUCCESS &&
        pam_set_item(app->pamh, PAM_OLDAUTHTOK, kOldToken) == PAM_SUCCESS) {
        const void *token = nullptr;
        const void *old_token = nullptr;
        pam_get_item(app->pamh, PAM_AUTHTOK, &token);
        pam_get_item(app->pamh, PAM_OLDAUTHTOK, &old_token);
        watch_string(static_cast<const char *>(token));
        watch_string(static_cast<const char *>(old_token));
    }
    return PAM_SUCCESS;
}

void watch_xauth(pam_handle_t *pamh)
{
    const void *item = nullptr;
    pam_get_item(pamh, PAM_XAUTHDATA, &item);
    const auto *xauth = static_cast<const pam_x_auth_record *>(item);
    if (xauth != nullptr && xauth->data != nullptr) {
        watch(xauth->data, static_cast<size_t>(xauth->data_len));
    }
}

void watch_variable(pam_handle_t *pamh, const char *name)
{
    // The stored string starts "NAME=" before the value handed out.
    const char *value = pam_getenv(pamh, name);
    if (value != nullptr) {
        const char *stored = value - std::strlen(name) - 1;
        watch(stored, std::strlen(stored));
    }
}

class SecretWiping : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.write("svc",
                   "auth     required  pam_script.so name=asks get_user\n"
                   "auth     substack  inner\n"
                   "session  optional  pam_script.so\n");
        dir_.write("inner", "auth required pam_script.so name=inner incomplete_once\n");
        dir_.write("other", "auth required pam_script.so auth=perm_denied\n");
    }
    sysroot::TempDir dir_;
};

TEST_F(SecretWiping, InspectorSeesAnUnwipedSecret)
{
    freedwatch::reset();
    allocdbl::arm(0);
    char *copy = strdup(kToken);
    watch_string(copy);
    free(copy);
    allocdbl::disarm();
    freedwatch::stop();
    EXPECT_EQ(freedwatch::marker_frees(), 1);
    EXPECT_STREQ(freedwatch::first_unwiped_text(), kToken);
    ASSERT_EQ(freedwatch::count(), 1u);
    EXPECT_TRUE(freedwatch::entry(0).freed);
    EXPECT_FALSE(freedwatch::entry(0).zero);
}

TEST_F(SecretWiping, EveryBlockThatHeldASecretIsZeroWhenFreed)
{
    // The platform's loader keeps state of its own from the first loads of
    // a module on: load and unload twice before counting.
    for (int i = 0; i < 2; ++i) {
        Application warm;
        warm.conversations = 1;
        const pam_conv warm_conv{conversation, &warm};
        ASSERT_EQ(pam_start_confdir("svc", nullptr, &warm_conv, dir_.path().c_str(), &warm.pamh),
                  PAM_SUCCESS);
        ASSERT_EQ(pam_end(warm.pamh, PAM_SUCCESS), PAM_SUCCESS);
    }
    Application app;
    const pam_conv conv{conversation, &app};
    freedwatch::reset();
    allocdbl::arm(0);

    int start = pam_start_confdir("svc", nullptr, &conv, dir_.path().c_str(), &app.pamh);
    pam_handle_t *pamh = app.pamh;
    int steps[10] = {};
    if (start == PAM_SUCCESS) {
        pam_x_auth_record xauth{18, const_cast<char *>("MIT-MAGIC-COOKIE-1"),
                                static_cast<int>(sizeof kXauthData - 1), const_cast<char *>(kXauthData)};
        steps[0] = pam_set_item(pamh, PAM_XAUTHDATA, &xauth);
        watch_xauth(pamh);
        // Replacing it must wipe the first copy.
        xauth.data = const_cast<char *>(kXauthData2);
        xauth.data_len = static_cast<int>(sizeof kXauthData2 - 1);
        steps[1] = pam_set_item(pamh, PAM_XAUTHDATA, &xauth);
        watch_xauth(pamh);

        steps[2] = pam_putenv(pamh, "KEPT=S3CR3T-kept-value");
        watch_variable(pamh, "KEPT");
        steps[3] = pam_putenv(pamh, "REPLACED=S3CR3T-first-value");
        watch_variable(pamh, "REPLACED");
        steps[4] = pam_putenv(pamh, "REPLACED=S3CR3T-second-value");
        watch_variable(pamh, "REPLACED");
        steps[5] = pam_putenv(pamh, "DELETED=S3CR3T-deleted-value");
        watch_variable(pamh, "DELETED");
        steps[6] = pam_putenv(pamh, "DELETED");

        // The conversation first asks to be resumed, and the substack
        // interrupts the walk once more: three calls in all.
        steps[7] = pam_authenticate(pamh, 0);
        for (int i = 0; i < 3 && steps[7] == PAM_INCOMPLETE; ++i) {
            steps[7] = pam_authenticate(pamh, 0);
        }
        const void *user = nullptr;
        pam_get_item(pamh, PAM_USER, &user);
        watch_string(static_cast<const char *>(user));

        // The caller's copy of the list is the caller's to wipe.
        char **list = pam_getenvlist(pamh);
        for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
            _pam_wipe_free(list[i]);
        }
        free(list);
        steps[8] = pam_setcred(pamh, PAM_ESTABLISH_CRED);
        for (int i = 0; i < 3 && steps[8] == PAM_INCOMPLETE; ++i) {
            steps[8] = pam_setcred(pamh, PAM_ESTABLISH_CRED);
        }
        steps[9] = pam_end(pamh, steps[7]);
    }
    (void)_pam_dlerror();
    (void)_pam_dlerror();
    allocdbl::disarm();
    freedwatch::stop();

    ASSERT_EQ(start, PAM_SUCCESS) << logcap::dump();
    for (int step : steps) {
        EXPECT_EQ(step, PAM_SUCCESS) << logcap::dump();
    }
    EXPECT_EQ(app.conversations, 2) << "the conversation was not resumed";
    freedwatch::expect_all_wiped("the transaction");
    // Answer, two tokens, two X data blocks, four variables, the user name.
    EXPECT_GE(freedwatch::count(), 10u);
    EXPECT_EQ(allocdbl::live_blocks(), 0);
}

// ---- module arguments ----------------------------------------------------------

// Bytes of stack below the caller's frame that are scrubbed before the
// transaction and searched after it: far more than a start and an end use.
constexpr size_t kDeadStackBytes = 128 * 1024;

// Zeroes the stack below the caller, so that only what runs afterwards can
// leave text there, and maps those pages for the search.
__attribute__((noinline)) void scrub_dead_stack()
{
    char area[kDeadStackBytes];
    // The barrier keeps the zeroing (Android's C library has no explicit_bzero).
    memset(area, 0, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

// True when the stack below the caller still holds `needle`. Reads byte by
// byte through volatile pointers and copies nothing onto the stack itself.
__attribute__((noinline)) bool dead_stack_holds(const char *needle)
{
    volatile char here = 0;
    const volatile char *top = &here;
    const volatile char *bottom = top - (kDeadStackBytes - 4096);
    const size_t length = std::strlen(needle);
    for (const volatile char *p = bottom; p + length < top; ++p) {
        size_t matched = 0;
        while (matched < length && p[matched] == needle[matched]) {
            ++matched;
        }
        if (matched == length) {
            return true;
        }
    }
    return false;
}

__attribute__((noinline)) void leave_on_stack(const char *text)
{
    char local[256];
    std::strcpy(local, text);
    asm volatile("" : : "r"(local) : "memory");
}

TEST_F(SecretWiping, DeadStackSearchFindsWhatAReturnedCallLeft)
{
    scrub_dead_stack();
    EXPECT_FALSE(dead_stack_holds(kModuleArgument));
    leave_on_stack(kModuleArgument);
    EXPECT_TRUE(dead_stack_holds(kModuleArgument));
}

// The reader's line buffer kept the last lines it read on the stack after
// it returned; checked right after the read, before other calls reuse the
// stack.
TEST_F(SecretWiping, ModuleArgumentsLeftOnTheStackByTheReader)
{
    std::string text = "session optional pam_script.so " + std::string(kModuleArgument) + "\n";
    conf_stream stream{};
    ASSERT_EQ(_pam_conf_stream_open(dir_.write("stack", text).c_str(), &stream), 0);
    auto *pamh = static_cast<pam_handle_t *>(calloc(1, sizeof(pam_handle_t)));
    ASSERT_NE(pamh, nullptr);
    pamh->caller = CALLER_APPLICATION;
    pamh->service = strdup("svc");
    pamh->service_table.modules = static_cast<loaded_module *>(calloc(4, sizeof(loaded_module)));
    pamh->service_table.modules_allocated = 4;
    scrub_dead_stack();
    int rc = _pam_load_conf_file(pamh, &stream, nullptr, "svc", 0, 0);
    bool on_stack = dead_stack_holds(kModuleArgument);
    _pam_conf_stream_close(&stream);
    _pam_free_handlers(pamh);
    free(pamh->service);
    free(pamh);
    EXPECT_EQ(rc, PAM_SUCCESS);
    EXPECT_FALSE(on_stack);
}

TEST_F(SecretWiping, ModuleArgumentsLeftInMemoryAfterEnd)
{
    dir_.write("args", std::string("session optional pam_script.so ") + kModuleArgument +
                           "\nsession include args-inner\n");
    dir_.write("args-inner", std::string("account required pam_script.so x=") + kModuleArgument +
                                 "\n");
    const pam_conv conv{conversation, nullptr};
    pam_handle_t *warm = nullptr;
    ASSERT_EQ(pam_start_confdir("args", nullptr, &conv, dir_.path().c_str(), &warm), PAM_SUCCESS);
    ASSERT_EQ(pam_end(warm, PAM_SUCCESS), PAM_SUCCESS);

    scrub_dead_stack();
    ASSERT_FALSE(dead_stack_holds(kModuleArgument)) << "the scrub missed the stack";
    freedwatch::reset(kModuleArgument);
    allocdbl::arm(0);
    pam_handle_t *pamh = nullptr;
    int start = pam_start_confdir("args", nullptr, &conv, dir_.path().c_str(), &pamh);
    int end = start == PAM_SUCCESS ? pam_end(pamh, PAM_SUCCESS) : PAM_SUCCESS;
    bool on_stack_after_end = dead_stack_holds(kModuleArgument);
    allocdbl::disarm();
    freedwatch::stop();

    ASSERT_EQ(start, PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(end, PAM_SUCCESS);
    freedwatch::expect_all_wiped("reading the configuration");
    EXPECT_FALSE(on_stack_after_end) << "a module argument stayed on the stack";
    EXPECT_EQ(allocdbl::live_blocks(), 0);
}

}  // namespace
