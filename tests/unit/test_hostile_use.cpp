// Hostile but legal use of a handle: an application, a careless caller or a
// misbehaving module doing what the interface allows, in orders nobody
// intended. Each case keeps the story of the fault it once was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audit_double.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

// Handles started over a private configuration directory.
class HostileUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        auditdbl::reset();
        logcap::clear();
    }

    pam_handle_t *start(const char *service)
    {
        pam_handle_t *pamh = nullptr;
        EXPECT_EQ(pam_start_confdir(service, "alice", &conv_, confdir_.path().c_str(), &pamh),
                  PAM_SUCCESS)
            << logcap::dump();
        return pamh;
    }

    static std::string script_calls(pam_handle_t *pamh)
    {
        const char *calls = pam_getenv(pamh, "PAM_SCRIPT_CALLS");
        return calls != nullptr ? calls : "";
    }

    sysroot::TempDir confdir_;
    pam_conv conv_{nullptr, nullptr};
};

// ---- a saved walk and the chains it was saved on ---------------------------

struct InterruptedOperation {
    const char *name;
    const char *type;                   // configuration type of the lines
    const char *interrupting_module;    // a line that stops the walk once
    int (*operation)(pam_handle_t *, int);
    bool application_switches = true;   // else the interrupting module does
};

int run_authenticate(pam_handle_t *pamh, int flags) { return pam_authenticate(pamh, flags); }
int run_chauthtok(pam_handle_t *pamh, int flags) { return pam_chauthtok(pamh, flags); }

class ResumedWalk : public HostileUse,
                    public ::testing::WithParamInterface<InterruptedOperation> {};

// Service a grants and then stops once; service b starts with a line that
// must deny. Replaying a's saved position on b's chain skipped that line
// and granted.
TEST_P(ResumedWalk, AfterServiceChangeIsRefusedAndNeverSkipsTheNewServicesDenyLine)
{
    const InterruptedOperation &op = GetParam();
    const std::string type = op.type;
    confdir_.write("a", type + " required pam_script.so name=a-grant\n" + type + " required " +
                            op.interrupting_module + "\n");
    confdir_.write("b", type + " requisite pam_script.so name=b-deny default=perm_denied\n" +
                            type + " required pam_script.so name=b-grant\n");
    pam_handle_t *pamh = start("a");
    ASSERT_NE(pamh, nullptr);

    ASSERT_EQ(op.operation(pamh, 0), PAM_INCOMPLETE);
    if (op.application_switches) {
        ASSERT_EQ(pam_set_item(pamh, PAM_SERVICE, "b"), PAM_SUCCESS);
    }
    EXPECT_EQ(op.operation(pamh, 0), PAM_ABORT) << script_calls(pamh);
    EXPECT_EQ(script_calls(pamh).find("b-grant"), std::string::npos) << script_calls(pamh);
    EXPECT_TRUE(logcap::contains("interrupted stack dropped")) << logcap::dump();

    // The refusal left the handle idle: the next call walks b from its start.
    EXPECT_EQ(op.operation(pamh, 0), PAM_PERM_DENIED);
    EXPECT_NE(script_calls(pamh).find("b-deny"), std::string::npos) << script_calls(pamh);
    EXPECT_EQ(script_calls(pamh).find("b-grant"), std::string::npos) << script_calls(pamh);
    EXPECT_EQ(pam_end(pamh, PAM_PERM_DENIED), PAM_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ResumedWalk,
    ::testing::Values(
        InterruptedOperation{"authenticate", "auth", "pam_script.so name=a-stop incomplete_once",
                             run_authenticate},
        // The update pass stops: the resumed call skipped b's preliminary check too.
        InterruptedOperation{"chauthtok_update", "password",
                             "pam_tokens.so incomplete_update_once", run_chauthtok},
        // The interrupted module itself names the other service.
        InterruptedOperation{"authenticate_module_switches", "auth",
                             "pam_hostile.so set_service=b result=31", run_authenticate, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(HostileUse, ResumedWalkOnUnchangedConfigurationStillResumes)
{
    confdir_.write("a", "auth required pam_script.so name=one\n"
                        "auth required pam_script.so name=two incomplete_once\n");
    pam_handle_t *pamh = start("a");
    ASSERT_NE(pamh, nullptr);
    ASSERT_EQ(pam_authenticate(pamh, 0), PAM_INCOMPLETE);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(script_calls(pamh), "one:auth:0,two:auth:0,two:auth:0");
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
}

// ---- modules stay loaded while anything of them can be called -------------

bool module_mapped(const char *file)
{
    std::string path = std::string(PAM_MODULE_DIR) + file;
    void *probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) {
        return false;
    }
    dlclose(probe);
    return true;
}

// The reload for service b unloaded pam_hostile, whose clean-up pam_end
// then called at an unmapped address.
TEST_F(HostileUse, CleanupOfAModuleDroppedByAServiceChangeStillRunsAtEnd)
{
    confdir_.write("a", "auth required pam_hostile.so keep_data\n");
    confdir_.write("b", "auth required pam_script.so\n");
    pam_handle_t *pamh = start("a");
    ASSERT_NE(pamh, nullptr);
    ASSERT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS);
    ASSERT_EQ(pam_set_item(pamh, PAM_SERVICE, "b"), PAM_SUCCESS);
    ASSERT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS);
    EXPECT_TRUE(module_mapped("pam_hostile.so")) << "its clean-up is still stored";

    EXPECT_EQ(pam_end(pamh, PAM_AUTH_ERR), PAM_SUCCESS);
    EXPECT_TRUE(logcap::contains("pam_hostile: clean-up 7")) << logcap::dump();
    EXPECT_FALSE(module_mapped("pam_hostile.so")) << "pam_end unloads what it kept";
}

// ---- the service name -------------------------------------------------------

struct ServiceNameCase {
    const char *label;
    std::string given;
    bool accepted;
    std::string stored;  // what the handle keeps when accepted
};

std::vector<ServiceNameCase> service_name_cases()
{
    const std::string longest(255, 'a');
    return {
        {"parent_then_name", "../x", true, "x"},
        {"climbing_path", "a/../../x", true, "x"},
        {"absolute_path", "/abs/path", true, "path"},
        {"upper_case", "Login", true, "login"},
        {"longest", longest, true, longest},
        {"empty", "", false, ""},
        {"dot", ".", false, ""},
        {"dot_dot", "..", false, ""},
        {"path_ending_in_dot_dot", "a/..", false, ""},
        {"path_ending_in_slash", "dir/", false, ""},
        {"too_long", std::string(256, 'a'), false, ""},
        {"newline", "lo\ngin", false, ""},
        {"tab", "lo\tgin", false, ""},
        {"escape", "\x1b[2Jlogin", false, ""},
        {"delete", "login\x7f", false, ""},
    };
}

class ServiceName : public HostileUse, public ::testing::WithParamInterface<ServiceNameCase> {
protected:
    void SetUp() override
    {
        HostileUse::SetUp();
        confdir_.write("other", "auth required pam_script.so auth=perm_denied\n");
    }
};

// pam_start kept the last path component; pam_set_item took "../x" as it
// came, and the next operation read that file as the configuration.
TEST_P(ServiceName, OneRuleOnEveryPathThatSetsIt)
{
    const ServiceNameCase &c = GetParam();

    pam_handle_t *started = nullptr;
    const int start_result =
        pam_start_confdir(c.given.c_str(), nullptr, &conv_, confdir_.path().c_str(), &started);
    if (c.accepted) {
        ASSERT_EQ(start_result, PAM_SUCCESS) << logcap::dump();
        EXPECT_EQ(std::string(started->service), c.stored);
        EXPECT_EQ(pam_end(started, PAM_SUCCESS), PAM_SUCCESS);
    } else {
        EXPECT_EQ(start_result, PAM_SYSTEM_ERR);
        EXPECT_EQ(started, nullptr);
    }

    pam_handle_t *pamh = start("svc");
    ASSERT_NE(pamh, nullptr);
    const int set_result = pam_set_item(pamh, PAM_SERVICE, c.given.c_str());
    const void *stored = nullptr;
    ASSERT_EQ(pam_get_item(pamh, PAM_SERVICE, &stored), PAM_SUCCESS);
    if (c.accepted) {
        EXPECT_EQ(set_result, PAM_SUCCESS);
        EXPECT_EQ(std::string(static_cast<const char *>(stored)), c.stored);
    } else {
        EXPECT_EQ(set_result, PAM_BAD_ITEM);
        EXPECT_STREQ(static_cast<const char *>(stored), "svc") << "a refused name changes nothing";
    }
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HostileNames, ServiceName, ::testing::ValuesIn(service_name_cases()),
                         [](const auto &row) { return std::string(row.param.label); });

TEST_F(HostileUse, ServiceSetAsAPathCannotReadAFileOutsideTheConfigurationDirectory)
{
    // The attacker's file sits next to the configuration directory.
    struct PlantedFile {
        std::string path;
        ~PlantedFile() { sysroot::remove_tree(path); }
    } planted{confdir_.path() + "/../granted-by-attacker"};
    sysroot::write_file(planted.path, "auth sufficient pam_script.so name=attacker\n");
    confdir_.write("svc", "auth required pam_script.so name=own auth=auth_err\n");
    pam_handle_t *pamh = start("svc");
    ASSERT_NE(pamh, nullptr);
    ASSERT_EQ(pam_set_item(pamh, PAM_SERVICE, "../granted-by-attacker"), PAM_SUCCESS);
    EXPECT_STREQ(pamh->service, "granted-by-attacker");
    EXPECT_NE(pam_authenticate(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(script_calls(pamh).find("attacker"), std::string::npos) << script_calls(pamh);
    EXPECT_EQ(pam_end(pamh, PAM_AUTH_ERR), PAM_SUCCESS);
}

TEST_F(HostileUse, ServiceNamedOtherRunsEachLineOnce)
{
    confdir_.write("other", "auth required pam_script.so name=o\n");
    pam_handle_t *pamh = start("other");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(script_calls(pamh), "o:auth:0");
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
}

// ---- module results outside the codes ---------------------------------------

struct StrayResult {
    const char *label;
    int value;
    const char *control;
};

class OutOfRangeResult : public HostileUse, public ::testing::WithParamInterface<StrayResult> {};

// Authentication denied a stray result, but set credentials and close
// session (which act on the recorded partner result) handed it out as given.
TEST_P(OutOfRangeResult, IsTheSameDenialForEveryOperation)
{
    const StrayResult &p = GetParam();
    const std::string stray = " pam_hostile.so record=0 result=" + std::to_string(p.value) + "\n";
    const std::string control = p.control;
    confdir_.write("svc", "auth " + control + stray + "account " + control + stray + "session " +
                              control + stray + "password " + control + stray);
    pam_handle_t *pamh = start("svc");
    ASSERT_NE(pamh, nullptr);

    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS) << "the recorded result is a code";
    EXPECT_EQ(pam_setcred(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_acct_mgmt(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_open_session(pamh, 0), PAM_SUCCESS);
    EXPECT_EQ(pam_close_session(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_chauthtok(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
}

// A stray -1 from authentication was recorded as "nothing recorded", so
// set credentials went by its own (granting) result.
TEST_P(OutOfRangeResult, RecordedByAuthenticationDeniesSetCredentialsToo)
{
    const StrayResult &p = GetParam();
    confdir_.write("svc", "auth " + std::string(p.control) +
                              " pam_hostile.so result=0 record=" + std::to_string(p.value) +
                              "\n" + "auth optional pam_script.so\n");
    pam_handle_t *pamh = start("svc");
    ASSERT_NE(pamh, nullptr);
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_setcred(pamh, 0), PAM_PERM_DENIED);
    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    StrayValues, OutOfRangeResult,
    ::testing::Values(StrayResult{"minus_one_required", -1, "required"},
                      StrayResult{"thousand_required", 1000, "required"},
                      StrayResult{"int_min_required", INT_MIN, "required"},
                      StrayResult{"first_past_the_codes_required", 32, "required"},
                      StrayResult{"minus_one_optional", -1, "optional"},
                      StrayResult{"thousand_sufficient", 1000, "sufficient"},
                      StrayResult{"int_min_ignored_by_default", INT_MIN,
                                  "[success=ok default=ignore]"}),
    [](const auto &row) { return std::string(row.param.label); });

// ---- module data clean-ups ----------------------------------------------------

struct CleanupLog {
    std::vector<std::pair<void *, int>> calls;
    int count(void *data) const
    {
        int n = 0;
        for (const auto &call : calls) {
            n += call.first == data ? 1 : 0;
        }
        return n;
    }
};
CleanupLog g_cleanups;
int g_replacement = 3;

void note_cleanup(pam_handle_t *, void *data, int status) { g_cleanups.calls.emplace_back(data, status); }

// A clean-up that, the first time, stores a new value under its own name.
void store_again_cleanup(pam_handle_t *pamh, void *data, int status)
{
    note_cleanup(pamh, data, status);
    if (g_cleanups.calls.size() == 1) {
        pam_set_data(pamh, "k", &g_replacement, note_cleanup);
    }
}

// The old value was cleaned up twice (a double free for real modules), and
// the value stored inside the clean-up was overwritten without its clean-up.
TEST(ModuleDataReplacement, CleanupThatStoresAgainUnderTheSameNameCleansEachValueOnce)
{
    g_cleanups = {};
    int first = 1;
    int second = 2;
    TestHandle h({.caller = CALLER_MODULE, .environment = true});
    ASSERT_EQ(pam_set_data(h, "k", &first, store_again_cleanup), PAM_SUCCESS);
    ASSERT_EQ(pam_set_data(h, "k", &second, note_cleanup), PAM_SUCCESS);
    EXPECT_EQ(g_cleanups.count(&first), 1);
    EXPECT_EQ(g_cleanups.count(&second), 1) << "superseded by the clean-up's own store";
    const void *now = nullptr;
    ASSERT_EQ(pam_get_data(h, "k", &now), PAM_SUCCESS);
    EXPECT_EQ(now, &g_replacement);

    EXPECT_EQ(h.end(PAM_SUCCESS), PAM_SUCCESS);
    EXPECT_EQ(g_cleanups.count(&g_replacement), 1);
    EXPECT_EQ(g_cleanups.calls.size(), 3U);
}

// ---- clean-ups run by pam_end --------------------------------------------------

struct AppCall {
    const char *name;
    int (*call)(pam_handle_t *);
};

int g_inner_result;
int (*g_inner_call)(pam_handle_t *);
int g_store_result;
int g_stored_late;

void calling_cleanup(pam_handle_t *pamh, void *, int)
{
    g_inner_result = g_inner_call(pamh);
    g_store_result = pam_set_data(pamh, "late", &g_stored_late, note_cleanup);
}

class EndCleanup : public HostileUse, public ::testing::WithParamInterface<AppCall> {};

// A clean-up that called pam_end tore the handle down twice; one that
// called pam_authenticate ran a whole stack during teardown.
TEST_P(EndCleanup, CannotMakeApplicationCallsOrStoreData)
{
    confdir_.write("svc", "auth required pam_script.so name=stack\n"
                          "account required pam_script.so name=stack\n"
                          "session required pam_script.so name=stack\n"
                          "password required pam_script.so name=stack\n");
    pam_handle_t *pamh = start("svc");
    ASSERT_NE(pamh, nullptr);
    g_cleanups = {};
    g_inner_call = GetParam().call;
    g_inner_result = -1;
    g_store_result = -1;
    pamh->caller = CALLER_MODULE;
    ASSERT_EQ(pam_set_data(pamh, "calls-back", nullptr, calling_cleanup), PAM_SUCCESS);
    pamh->caller = CALLER_APPLICATION;

    EXPECT_EQ(pam_end(pamh, PAM_SUCCESS), PAM_SUCCESS);
    EXPECT_EQ(g_inner_result, PAM_SYSTEM_ERR);
    EXPECT_EQ(g_store_result, PAM_SYSTEM_ERR) << "nothing would ever clean it up";
    EXPECT_EQ(g_cleanups.count(&g_stored_late), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ApplicationOnlyCalls, EndCleanup,
    ::testing::Values(
        AppCall{"end", [](pam_handle_t *h) { return pam_end(h, PAM_SUCCESS); }},
        AppCall{"authenticate", [](pam_handle_t *h) { return pam_authenticate(h, 0); }},
        AppCall{"setcred", [](pam_handle_t *h) { return pam_setcred(h, 0); }},
        AppCall{"acct_mgmt", [](pam_handle_t *h) { return pam_acct_mgmt(h, 0); }},
        AppCall{"open_session", [](pam_handle_t *h) { return pam_open_session(h, 0); }},
        AppCall{"close_session", [](pam_handle_t *h) { return pam_close_session(h, 0); }},
        AppCall{"chauthtok", [](pam_handle_t *h) { return pam_chauthtok(h, 0); }}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
