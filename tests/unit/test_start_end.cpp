// Starting and ending a transaction.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scripted_conversation.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

// Follows a handle from pam_start_confdir to pam_end. The start tests cover refused arguments, a
// failed load of the configuration, and what a good handle holds; the end tests cover cleanup
// callbacks, a refused end and the release of every owned field. Whether a start or an end really
// worked is judged from outside as well, by asking the dynamic loader if the test module is still
// in memory. The last test clears the service table directly.
constexpr int kCrit = LOG_CRIT | LOG_AUTHPRIV;
constexpr int kErr = LOG_ERR | LOG_AUTHPRIV;

// A value no real handle has, which tells an output pointer left alone from one set to null. It
// must never be dereferenced.
pam_handle_t *const kUntouched = reinterpret_cast<pam_handle_t *>(0x1);

TEST(Start, MissingArgumentsAreCheckedInOrderAndAllocateNothing)
{
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    struct Case {
        // Which arguments are supplied. Each row adds one to the row before, so the message names
        // the first one missing in the order pamh, service, conv.
        bool out, service, conversation;
        const char *message;
    } cases[] = {
        {false, false, false, "pam pam_start: invalid argument: pamh == NULL"},
        {true, false, false, "pam pam_start: invalid argument: service == NULL"},
        {true, true, false, "pam pam_start: invalid argument: conv == NULL"},
    };
    for (const Case &c : cases) {
        logcap::clear();
        pam_handle_t *h = kUntouched;
        int rc = pam_start_confdir(c.service ? "login" : nullptr, "alice", c.conversation ? &conv : nullptr,
                                   "/nonexistent", c.out ? &h : nullptr);
        EXPECT_EQ(rc, PAM_SYSTEM_ERR) << c.message;
        // A refused argument leaves the output pointer as it was, unlike a failure to load the
        // handlers, which sets it to null.
        EXPECT_EQ(h, kUntouched) << c.message;
        EXPECT_TRUE(logcap::has(kCrit, c.message)) << logcap::dump();
        // Exactly one line: the checks stop at the first missing argument, though the first row
        // lacks all three.
        EXPECT_EQ(logcap::count(), 1u) << logcap::dump();
    }
}

TEST(Start, FailedHandlerSetUpLeavesNoHandle)
{
    sysroot::TempDir empty;  // neither the service's file nor "other"
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    pam_handle_t *h = kUntouched;
    logcap::clear();
    EXPECT_EQ(pam_start_confdir("login", "alice", &conv, empty.path().c_str(), &h), PAM_ABORT);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_start: failed to initialize handlers")) << logcap::dump();
}

// A configuration directory whose stacks load one real test module.
class StartedHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        logcap::clear();
        // Both files are needed, because a start loads the service's own stacks and the default
        // ones.
        for (const char *service : {"login", "other"}) {
            confdir.write(service, "auth required pam_authonly.so\n");
        }
    }
    int start(const char *service, const char *user, const pam_conv *c)
    {
        // The handle goes into the fixture's member, so TearDown ends whatever a test leaves open.
        return pam_start_confdir(service, user, c, confdir.path().c_str(), &h);
    }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS);
        }
    }
    static bool module_loaded()
    {
        std::string path = sysroot::module_dir() + "/pam_authonly.so";
        // RTLD_NOLOAD only asks: it gives a handle if the module is already in memory and loads
        // nothing. A hit still adds a reference, so the dlclose below is needed, or the module
        // would stay loaded after pam_end and the unload checks would fail.
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);
        }
        return handle != nullptr;
    }
    sysroot::TempDir confdir;
    pam_handle_t *h = nullptr;
};

TEST_F(StartedHandle, HoldsCopiesOfWhatTheApplicationGave)
{
    int appdata = 0;
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, &appdata};
    // A writable array, so the test can change the name after the start and show that the handle
    // does not point at it.
    char user[] = "alice";
    ASSERT_EQ(start("login", user, &conv), PAM_SUCCESS) << logcap::dump();
    ASSERT_NE(h, nullptr);
    conv.conv = nullptr;  // the handle keeps its own copy of the record
    user[0] = 'X';
    EXPECT_EQ(h->caller, CALLER_APPLICATION);
    EXPECT_STREQ(h->service, "login");
    EXPECT_STREQ(h->user, "alice");
    EXPECT_STREQ(h->confdir, confdir.path().c_str());
    ASSERT_NE(h->conv, nullptr);
    EXPECT_EQ(h->conv->conv, &fixed_result_conversation<PAM_CONV_ERR>);
    // The record is copied but the application's data is not: the pointer inside it stays the
    // same.
    EXPECT_EQ(h->conv->appdata_ptr, &appdata);
    EXPECT_EQ(h->service_table.handlers_loaded, 1);
    EXPECT_NE(h->service_table.conf.authenticate, nullptr);
    EXPECT_TRUE(module_loaded());
    // An empty environment still gives an allocated list holding only its null terminator, which
    // the caller must free.
    char **env = pam_getenvlist(h);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env[0], nullptr);
    std::free(env);
    EXPECT_EQ(h->data_list, nullptr);
    EXPECT_EQ(h->fail_delay.is_set, 0);
}

TEST_F(StartedHandle, EndingUnloadsTheModules)
{
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    ASSERT_EQ(start("login", nullptr, &conv), PAM_SUCCESS) << logcap::dump();
    EXPECT_EQ(h->user, nullptr);  // a null user is allowed
    EXPECT_TRUE(module_loaded());
    EXPECT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS);
    h = nullptr;
    // Only meaningful after pam_end, since the open handle is what keeps the module in memory.
    EXPECT_FALSE(module_loaded());
}

TEST_F(StartedHandle, ServiceIsTheLowerCasedLastPathComponent)
{
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    struct Case {
        const char *given;
        // For "/etc/any/Other" everything up to the last slash is dropped, leaving "Other", which
        // is then stored as "other".
        const char *stored;
    } cases[] = {{"Login", "login"}, {"/etc/any/Other", "other"}, {"LOGIN", "login"}};
    // Names that leave no usable last component ("dir/") are refused: see
    // ServiceName.OneRuleOnEveryPathThatSetsIt.
    for (const Case &c : cases) {
        ASSERT_EQ(start(c.given, "alice", &conv), PAM_SUCCESS) << c.given << "\n" << logcap::dump();
        EXPECT_STREQ(h->service, c.stored) << c.given;
        EXPECT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS);
        h = nullptr;
    }
    // No last component: the name would be the configuration directory
    // itself, which read as an empty file and left the policy to "other".
    EXPECT_NE(start("dir/", "alice", &conv), PAM_SUCCESS) << logcap::dump();
    // The check above does not stop the test, so a handle from an unexpected success is released
    // here.
    if (h != nullptr) {
        pam_end(h, PAM_SUCCESS);
        h = nullptr;
    }
}

TEST_F(StartedHandle, FailedHandlerSetUpUnloadsModulesLoadedBeforeTheFailure)
{
    // The service's file loads the module; the default file then ends
    // inside a continued line and fails the load.
    confdir.write("other", "auth required pam_authonly.so \\\n");
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    // The start must replace this junk value with null. If it stayed, TearDown would hand it to
    // pam_end.
    h = kUntouched;
    EXPECT_EQ(start("login", "alice", &conv), PAM_ABORT);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(logcap::has(kErr, "pam pam_start: failed to initialize handlers")) << logcap::dump();
    // The service's file had already brought the module in, so its absence shows that the failed
    // start unloaded it.
    EXPECT_FALSE(module_loaded());
}

TEST(End, RunsEveryCleanupWithTheApplicationsStatusNewestFirst)
{
    // Static because the cleanup has to convert to a plain function pointer, which a lambda with
    // captures cannot do. The clear below keeps a repeated run in one process from seeing old
    // entries.
    static std::vector<std::pair<std::string, int>> calls;
    calls.clear();
    auto cleanup = [](pam_handle_t *, void *data, int status) {
        calls.emplace_back(static_cast<const char *>(data), status);
    };
    TestHandle h({.environment = true});
    h.as_module([&] {
        EXPECT_EQ(pam_set_data(h, "first", const_cast<char *>("first"), cleanup), PAM_SUCCESS);
        EXPECT_EQ(pam_set_data(h, "second", const_cast<char *>("second"), cleanup), PAM_SUCCESS);
        return 0;
    });
    EXPECT_EQ(h.end(PAM_AUTH_ERR), PAM_SUCCESS);
    ASSERT_EQ(calls.size(), 2u);
    // The entry added last is cleaned up first, and both receive the status given to the end call
    // and not the one from pam_set_data.
    EXPECT_EQ(calls[0], std::make_pair(std::string("second"), PAM_AUTH_ERR));
    EXPECT_EQ(calls[1], std::make_pair(std::string("first"), PAM_AUTH_ERR));
}

TEST(End, FromInsideAModuleIsRefusedAndTheHandleStaysUsable)
{
    TestHandle h({.environment = true});
    ASSERT_EQ(pam_set_item(h, PAM_USER, "alice"), PAM_SUCCESS);
    ASSERT_EQ(pam_putenv(h, "A=1"), PAM_SUCCESS);
    logcap::clear();
    // Marks the handle as being inside a module call without running one.
    h->caller = CALLER_MODULE;
    EXPECT_EQ(pam_end(h, PAM_SUCCESS), PAM_SYSTEM_ERR);
    // The refusal is silent: the caller learns of it from the return value alone.
    EXPECT_EQ(logcap::count(), 0u) << logcap::dump();
    EXPECT_STREQ(pam_getenv(h, "A"), "1");
    EXPECT_STREQ(h->user, "alice");
    EXPECT_EQ(h.end(PAM_SUCCESS), PAM_SUCCESS);
}

TEST(End, ReleasesEverythingTheHandleOwns)
{
    // Under the sanitizer build a forgotten field shows up as a leak.
    TestHandle h({.environment = true});
    for (int code : {PAM_SERVICE, PAM_USER, PAM_TTY, PAM_RHOST, PAM_RUSER, PAM_USER_PROMPT, PAM_XDISPLAY,
                     PAM_AUTHTOK_TYPE}) {
        ASSERT_EQ(pam_set_item(h, code, "value"), PAM_SUCCESS);
    }
    // The two tokens are set in the module role, unlike the items above, which the application
    // sets.
    h.as_module([&] {
        EXPECT_EQ(pam_set_item(h, PAM_AUTHTOK, "secret"), PAM_SUCCESS);
        EXPECT_EQ(pam_set_item(h, PAM_OLDAUTHTOK, "old"), PAM_SUCCESS);
        return 0;
    });
    pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &conv), PAM_SUCCESS);
    char name[] = "n";
    char data[] = "data";
    // The lengths leave out the terminating null: 1 for "n" and 4 for "data".
    pam_x_auth_record rec{1, name, 4, data};
    ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &rec), PAM_SUCCESS);
    ASSERT_EQ(pam_putenv(h, "A=1"), PAM_SUCCESS);
    // Fields written directly here must come from the malloc family, because ending the handle
    // frees them.
    h->confdir = strdup("/etc/x");
    h->resume_state.prompt = strdup("login:");
    // A walk interrupted by PAM_INCOMPLETE and never resumed.
    h->resume_state.substates =
        static_cast<substack_state *>(std::calloc(PAM_SUBSTACK_MAX_LEVEL, sizeof(substack_state)));
    EXPECT_EQ(h.end(PAM_SUCCESS), PAM_SUCCESS);
}

TEST(ServiceTable, ClearingEmptiesModulesAndAllTwelveChains)
{
    TestHandle h({.environment = true});
    // Stands in for a chain and points at nothing valid, so clearing must forget these pointers
    // without following them.
    auto *fake = reinterpret_cast<handler *>(0x10);
    service_stack &t = h->service_table;
    t.modules_allocated = 4;
    t.modules_used = 2;
    t.handlers_loaded = 1;
    t.conf.authenticate = t.conf.chauthtok = t.other.setcred = t.other.close_session = fake;
    _pam_clear_service_table(h);
    EXPECT_EQ(t.modules, nullptr);
    EXPECT_EQ(t.modules_allocated, 0);
    EXPECT_EQ(t.modules_used, 0);
    EXPECT_EQ(t.handlers_loaded, 0);
    const chain_set empty{};
    // Comparing whole sets with an empty one covers every chain in them, including those this test
    // never filled.
    EXPECT_EQ(std::memcmp(&t.conf, &empty, sizeof empty), 0);
    EXPECT_EQ(std::memcmp(&t.other, &empty, sizeof empty), 0);
}

}  // namespace
