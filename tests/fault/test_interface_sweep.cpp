// Allocation failures across the whole public interface: every exported
// function, called on a handle started from a configuration of several
// files (includes and a substack of a real module), and whole transactions.
// Allocation 1, 2, 3, ... is failed (once, and from there on) until a run
// completes without reaching the failure. Every run must give a result code
// (a success only when its effect is really there), crash nothing, leak
// nothing, and leave a handle that still answers and ends. The messages of
// each failure are checked by the fault tests of each concern; this sweep
// holds the whole interface to the same rules. The number of injection
// points of each scenario is printed ("sweep points:"), and calls that must
// never allocate are held to none.
#include <gtest/gtest.h>
#include <security/pam_ext.h>
#include <security/pam_modutil.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "account_double.h"
#include "alloc_double.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "run_process.h"
#include "scripted_conversation.h"
#include "sysroot.h"

namespace {

using allocdbl::Mode;
using allocdbl::mode_name;

constexpr char kService[] = "svc";
constexpr char kUserAnswer[] = "alice";
constexpr char kTokenAnswer[] = "s3cret-answer";

// The configuration: the service's file includes one file and substacks
// another, which includes a third; every line runs the scriptable module.
void write_configuration(const sysroot::TempDir &dir)
{
    dir.write(kService,
              "auth     include   common-auth\n"
              "auth     substack  stacked-auth\n"
              "account  required  pam_script.so name=acct\n"
              "session  optional  pam_script.so name=sess [bracketed argument]\n"
              "password [success=ok new_authtok_reqd=ok default=die] pam_script.so name=pw\n");
    dir.write("common-auth", "auth required pam_script.so name=common get_user\n");
    dir.write("stacked-auth",
              "auth requisite pam_script.so name=stacked set_token=from-module\n"
              "auth include   inner-auth\n");
    dir.write("inner-auth", "-auth optional pam_script.so name=inner delay=1\n");
    dir.write("other", "auth required pam_script.so auth=perm_denied\n");
    // A stack that denies: no failure of memory may make it grant.
    dir.write("deny",
              "auth     required  pam_script.so name=first get_user\n"
              "auth     include   deny-inner\n"
              "auth     sufficient pam_script.so name=late\n");
    dir.write("deny-inner", "auth requisite pam_script.so auth=auth_err name=inner\n");
    // A stack that asks to be resumed once, inside a substack.
    dir.write("resume",
              "auth     required  pam_script.so name=first get_user\n"
              "auth     substack  resume-stack\n"
              "session  required  pam_script.so name=session\n");
    dir.write("resume-stack",
              "auth required pam_script.so name=second incomplete_once set_token=module-token\n");
}

// The application's conversation: answers prompts with malloc'd copies, as
// a C application does, and reports its own allocation failures.
const PromptAnswers kAnswers{kUserAnswer, kTokenAnswer};
const pam_conv kConversation = kAnswers.record();

bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// What one armed call gave: its result code, and whether a success is
// backed by its effect (checked without allocating).
struct Outcome {
    int rc;
    bool effect_ok;
};
Outcome of(int rc, bool effect_ok) { return {rc, rc != PAM_SUCCESS || effect_ok}; }

// The loader keeps its last error text until it is read and asked for
// again: release it while the double still tracks blocks.
void release_loader_error()
{
    (void)_pam_dlerror();
    (void)_pam_dlerror();
}

// Scenarios that only read, remove or hand back what the handle already
// holds: they must never need memory, so a shortage can never change their
// answer. (The audit message is left out: whether it allocates is up to
// the system's audit library.)
const std::set<std::string> kAllocationFree = {
    "pam_end",
    "pam_get_item",
    "pam_getenv",
    "pam_putenv delete",
    "pam_get_data",
    "pam_strerror",
    "pam_fail_delay",
    "pam_modutil_cleanup",
    "pam_modutil_getgrgid",
    "pam_modutil_read and pam_modutil_write",
};

// Prints the number of injection points of one scenario in one mode, and
// holds an allocation-free scenario to having none.
void report_points(const std::string &scenario, Mode mode, long points)
{
    std::printf("sweep points: %s (%s): %ld\n", scenario.c_str(), mode_name(mode), points);
    if (kAllocationFree.count(scenario) != 0) {
        EXPECT_EQ(points, 0) << scenario << " allocated (" << mode_name(mode) << ")";
    }
}

class InterfaceSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new sysroot::TempDir;
        write_configuration(*dir_);
        sysroot::write_file(dir_->path() + "/keys", "# settings\nother x\nKey = the value \n");
        sysroot::write_file(dir_->path() + "/passwd", "root:x:0:0::/:/bin/sh\nalice:x:1500:1500::/h:/bin/sh\n");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        accountdbl::reset();
        accountdbl::add_account({"alice", 1500, 1500});
        accountdbl::add_group({"wheel", 10, {"alice", "bob"}});
        accountdbl::add_group({"staff", 1500});
        accountdbl::script_group_list({1500, 10});
        // The platform's loader allocates state of its own, kept for the
        // process, on the first loads of a module after start-up; two
        // loads and unloads before arming keep that out of the balance.
        for (int i = 0; i < 2; ++i) {
            pam_handle_t *h = start();
            ASSERT_NE(h, nullptr) << logcap::dump();
            ASSERT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS);
        }
    }
    void TearDown() override { accountdbl::reset(); }

    static std::string path(const char *name) { return dir_->path() + "/" + name; }

    static pam_handle_t *start(const char *service = kService)
    {
        pam_handle_t *h = nullptr;
        int rc = pam_start_confdir(service, nullptr, &kConversation, dir_->path().c_str(), &h);
        return rc == PAM_SUCCESS ? h : nullptr;
    }

    // One scenario on a started handle: `prepare` runs with memory, `run`
    // runs armed as `caller`. A first run with memory gives the result every
    // run that reaches no injected failure must give.
    void sweep_call(const std::string &name, int caller,
                    const std::function<void(pam_handle_t *)> &prepare,
                    const std::function<Outcome(pam_handle_t *)> &run,
                    const char *service = kService)
    {
        SCOPED_TRACE(name);
        int clean_rc = -1;
        {
            pam_handle_t *h = start(service);
            ASSERT_NE(h, nullptr) << logcap::dump();
            prepare(h);
            h->caller = caller;
            Outcome warm = run(h);
            clean_rc = warm.rc;
            h->caller = CALLER_APPLICATION;
            ASSERT_TRUE(warm.effect_ok) << "without failures the call has no effect";
            ASSERT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS);
        }
        allocdbl::sweep_each_mode(
            [&](long n, Mode mode) {
                pam_handle_t *h = start(service);
                if (h == nullptr) {
                    ADD_FAILURE() << "start failed with memory available";
                    return false;
                }
                prepare(h);
                h->caller = caller;
                logcap::clear();
                allocdbl::arm(n, mode);
                Outcome out = run(h);
                const bool injected = allocdbl::injected();
                // Still usable: reads need no memory; after a single failure
                // the handle must also take new data.
                const void *service_item = nullptr;
                bool usable = pam_get_item(h, PAM_SERVICE, &service_item) == PAM_SUCCESS &&
                              same(static_cast<const char *>(service_item), service);
                if (mode == Mode::FailOnce && injected) {
                    usable = usable && pam_putenv(h, "USABLE=yes") == PAM_SUCCESS &&
                             same(pam_getenv(h, "USABLE"), "yes");
                }
                h->caller = CALLER_APPLICATION;
                const int end_rc = pam_end(h, out.rc);
                release_loader_error();
                allocdbl::disarm();
                const long leaked = allocdbl::live_blocks();
                SCOPED_TRACE(allocdbl::run_name(mode, n));
                EXPECT_TRUE(out.rc >= 0 && out.rc < PAM_RESULT_COUNT) << out.rc;
                EXPECT_TRUE(out.effect_ok) << "success reported without its effect";
                if (!injected) {
                    EXPECT_EQ(out.rc, clean_rc);
                }
                EXPECT_TRUE(usable);
                EXPECT_EQ(end_rc, PAM_SUCCESS);
                EXPECT_EQ(leaked, 0);
                return !::testing::Test::HasFailure();
            },
            [&](Mode mode, long points) { report_points(name, mode, points); });
    }

    static sysroot::TempDir *dir_;
};

sysroot::TempDir *InterfaceSweep::dir_ = nullptr;

void nothing(pam_handle_t *) {}

// ---- starting and ending ---------------------------------------------------

// The shape of one handler, as a start with memory builds it.
struct HandlerShape {
    int kind;
    bool has_function;
    int level;
    std::vector<int32_t> actions;
    std::vector<std::string> args;
    std::string mod_name;
};
using ChainShapes = std::vector<std::vector<HandlerShape>>;

std::vector<const handler *> chain_heads(const pam_handle_t *h)
{
    std::vector<const handler *> heads;
    for (const chain_set *set : {&h->service_table.conf, &h->service_table.other}) {
        for (const handler *head : {set->authenticate, set->setcred, set->acct_mgmt,
                                    set->open_session, set->close_session, set->chauthtok}) {
            heads.push_back(head);
        }
    }
    return heads;
}

ChainShapes shapes_of(const pam_handle_t *h)
{
    ChainShapes shapes;
    for (const handler *x : chain_heads(h)) {
        shapes.emplace_back();
        for (; x != nullptr; x = x->next) {
            HandlerShape shape{x->handler_kind, x->func != nullptr, x->stack_level,
                               std::vector<int32_t>(x->actions, x->actions + PAM_RESULT_COUNT),
                               {}, x->mod_name != nullptr ? x->mod_name : ""};
            for (int i = 0; i < x->argc; ++i) {
                shape.args.emplace_back(x->argv[i]);
            }
            shapes.back().push_back(shape);
        }
    }
    return shapes;
}

bool same_args(const handler *x, const HandlerShape &shape)
{
    if (static_cast<size_t>(x->argc) != shape.args.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.args.size(); ++i) {
        if (std::strcmp(x->argv[i], shape.args[i].c_str()) != 0) {
            return false;
        }
    }
    return true;
}

bool all_bad(const handler *x)
{
    for (int32_t action : x->actions) {
        if (action != ACTION_BAD) {
            return false;
        }
    }
    return true;
}

// How a handler of a start under memory failure stands to the one a clean
// start built at the same place.
enum class Match { Same, FailsClosed, Differs };

Match compare(const handler *x, const HandlerShape &shape)
{
    if (x->stack_level != shape.level ||
        std::memcmp(x->actions, shape.actions.data(), sizeof x->actions) != 0 ||
        std::strcmp(x->mod_name != nullptr ? x->mod_name : "", shape.mod_name.c_str()) != 0) {
        return Match::Differs;
    }
    if (x->handler_kind == shape.kind && same_args(x, shape)) {
        // A module the loader could not open stays a faulty module.
        return (x->func != nullptr) == shape.has_function ? Match::Same : Match::FailsClosed;
    }
    // A line whose arguments could not be copied must fail.
    return x->handler_kind == HANDLER_MUST_FAIL && x->argc == 0 ? Match::FailsClosed : Match::Differs;
}

// Why the chains of `h` do not fail closed where they differ from those of
// a clean start, or null. Memory may make four differences: a faulty
// module, a must-fail line in place of a module line whose arguments were
// lost, a must-fail handler (every action bad) where a nested file could
// not be read or registering one of its lines failed, after which the
// chain may hold anything, and an empty chain (which denies) where the
// default service's file could not be opened. Reads without
// allocating, so it can run while armed.
const char *chains_differ(const pam_handle_t *h, const ChainShapes &reference)
{
    const chain_set *sets[] = {&h->service_table.conf, &h->service_table.other};
    size_t index = 0;
    for (const chain_set *set : sets) {
        for (const handler *x : {set->authenticate, set->setcred, set->acct_mgmt,
                                 set->open_session, set->close_session, set->chauthtok}) {
            const std::vector<HandlerShape> &expected = reference[index++];
            size_t i = 0;
            for (; x != nullptr; x = x->next, ++i) {
                Match match = i < expected.size() ? compare(x, expected[i]) : Match::Differs;
                if (match != Match::Differs) {
                    continue;
                }
                if (x->handler_kind == HANDLER_MUST_FAIL && all_bad(x)) {
                    break;  // the stack fails here whatever follows
                }
                // The line whose registration failed in a nested file may
                // leave its first record, unnamed; the file's must-fail
                // handler follows it.
                if (x->mod_name == nullptr && x->next != nullptr &&
                    x->next->handler_kind == HANDLER_MUST_FAIL && all_bad(x->next)) {
                    break;
                }
                return "a handler differs from a clean start and does not fail closed";
            }
            // An empty chain denies; one cut short does not.
            if (x == nullptr && i != 0 && i != expected.size()) {
                return "a chain lost handlers";
            }
        }
    }
    return nullptr;
}

TEST_F(InterfaceSweep, StartBuildsTheWholeConfigurationOrFailsLeavingNothing)
{
    pam_handle_t *reference = start();
    ASSERT_NE(reference, nullptr) << logcap::dump();
    const ChainShapes shapes = shapes_of(reference);
    ASSERT_EQ(pam_end(reference, PAM_SUCCESS), PAM_SUCCESS);

    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            logcap::clear();
            allocdbl::arm(n, mode);
            pam_handle_t *h = nullptr;
            int rc = pam_start_confdir(kService, "user", &kConversation, dir_->path().c_str(), &h);
            const bool injected = allocdbl::injected();
            const char *difference = h != nullptr ? chains_differ(h, shapes) : nullptr;
            int end_rc = h != nullptr ? pam_end(h, rc) : PAM_SUCCESS;
            release_loader_error();
            allocdbl::disarm();
            const long leaked = allocdbl::live_blocks();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            EXPECT_EQ(rc == PAM_SUCCESS, h != nullptr);
            EXPECT_EQ(difference, nullptr) << difference << "\n" << logcap::dump();
            if (rc != PAM_SUCCESS) {
                EXPECT_TRUE(injected);
            }
            EXPECT_EQ(end_rc, PAM_SUCCESS);
            EXPECT_EQ(leaked, 0);
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { report_points("pam_start_confdir", mode, points); });
}

TEST_F(InterfaceSweep, StartFromTheSystemDirectoriesFailsOrSucceedsWithoutLeaks)
{
    sysroot::clear_config();
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/" + kService,
                        "auth include common\nauth substack common\n");
    sysroot::write_file(std::string(PAM_CONFIG_D) + "/common", "auth required pam_script.so a [b c]\n");
    sysroot::write_file(std::string(PAM_CONFIG_DIST_D) + "/other", "auth required pam_script.so\n");
    pam_handle_t *warm = nullptr;
    ASSERT_EQ(pam_start(kService, nullptr, &kConversation, &warm), PAM_SUCCESS) << logcap::dump();
    ASSERT_EQ(pam_end(warm, PAM_SUCCESS), PAM_SUCCESS);
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            allocdbl::arm(n, mode);
            pam_handle_t *h = nullptr;
            int rc = pam_start(kService, nullptr, &kConversation, &h);
            int end_rc = h != nullptr ? pam_end(h, rc) : PAM_SUCCESS;
            release_loader_error();
            allocdbl::disarm();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            EXPECT_EQ(rc == PAM_SUCCESS, h != nullptr);
            EXPECT_EQ(end_rc, PAM_SUCCESS);
            EXPECT_EQ(allocdbl::live_blocks(), 0);
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { report_points("pam_start", mode, points); });
    sysroot::clear_config();
}

TEST_F(InterfaceSweep, EndReleasesEverythingWhateverFails)
{
    // A handle holding every kind of thing the end must release.
    auto fill = [](pam_handle_t *h) {
        pam_set_item(h, PAM_USER, "alice");
        pam_set_item(h, PAM_TTY, "tty1");
        pam_set_item(h, PAM_XDISPLAY, ":0");
        pam_x_auth_record xauth{3, const_cast<char *>("MIT"), 4, const_cast<char *>("\1\2\3\4")};
        pam_set_item(h, PAM_XAUTHDATA, &xauth);
        pam_putenv(h, "A=1");
        h->caller = CALLER_MODULE;
        pam_set_item(h, PAM_AUTHTOK, "token");
        pam_set_data(h, "kept", strdup("data"), [](pam_handle_t *, void *d, int) { free(d); });
        pam_modutil_getpwnam(h, "alice");
        h->caller = CALLER_APPLICATION;
    };
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            pam_handle_t *h = start();
            if (h == nullptr) {
                ADD_FAILURE() << "start failed with memory available";
                return false;
            }
            fill(h);
            allocdbl::arm(n, mode);
            int rc = pam_end(h, PAM_SUCCESS);
            release_loader_error();
            allocdbl::disarm();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            EXPECT_EQ(rc, PAM_SUCCESS);
            EXPECT_EQ(allocdbl::live_blocks(), 0);
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { report_points("pam_end", mode, points); });
}

// ---- items and the user name ---------------------------------------------------

TEST_F(InterfaceSweep, ItemsAreSetWholeOrNotAtAll)
{
    struct StringItem {
        int code;
        int caller;
    };
    const StringItem items[] = {
        {PAM_SERVICE, CALLER_APPLICATION}, {PAM_USER, CALLER_APPLICATION},
        {PAM_TTY, CALLER_APPLICATION},     {PAM_RHOST, CALLER_APPLICATION},
        {PAM_RUSER, CALLER_APPLICATION},   {PAM_USER_PROMPT, CALLER_APPLICATION},
        {PAM_XDISPLAY, CALLER_APPLICATION}, {PAM_AUTHTOK_TYPE, CALLER_APPLICATION},
        {PAM_AUTHTOK, CALLER_MODULE},      {PAM_OLDAUTHTOK, CALLER_MODULE},
    };
    for (const StringItem &item : items) {
        // Replacing a value exercises the wipe of the old one as well.
        const char *value = item.code == PAM_SERVICE ? kService : "new-value";
        sweep_call(
            "pam_set_item " + std::to_string(item.code), item.caller,
            [&](pam_handle_t *h) {
                h->caller = item.caller;
                pam_set_item(h, item.code, item.code == PAM_SERVICE ? kService : "old-value");
            },
            [&](pam_handle_t *h) {
                int rc = pam_set_item(h, item.code, value);
                const void *stored = nullptr;
                pam_get_item(h, item.code, &stored);
                return of(rc, same(static_cast<const char *>(stored), value));
            });
    }
    sweep_call("pam_set_item PAM_CONV", CALLER_APPLICATION, nothing, [](pam_handle_t *h) {
        pam_conv other{fixed_result_conversation<PAM_CONV_ERR>, h};
        int rc = pam_set_item(h, PAM_CONV, &other);
        const void *stored = nullptr;
        pam_get_item(h, PAM_CONV, &stored);
        return of(rc, stored != nullptr && static_cast<const pam_conv *>(stored)->appdata_ptr == h);
    });
    sweep_call("pam_set_item PAM_XAUTHDATA", CALLER_APPLICATION, nothing, [](pam_handle_t *h) {
        pam_x_auth_record xauth{18, const_cast<char *>("MIT-MAGIC-COOKIE-1"), 4,
                                const_cast<char *>("\xde\xad\xbe\xef")};
        int rc = pam_set_item(h, PAM_XAUTHDATA, &xauth);
        const void *stored = nullptr;
        pam_get_item(h, PAM_XAUTHDATA, &stored);
        const auto *kept = static_cast<const pam_x_auth_record *>(stored);
        return of(rc, kept != nullptr && kept->data_len == 4 &&
                          std::memcmp(kept->data, "\xde\xad\xbe\xef", 4) == 0);
    });
    sweep_call("pam_get_item", CALLER_APPLICATION, nothing, [](pam_handle_t *h) {
        const void *stored = nullptr;
        int rc = pam_get_item(h, PAM_SERVICE, &stored);
        return of(rc, same(static_cast<const char *>(stored), kService));
    });
}

TEST_F(InterfaceSweep, UserNameIsTheAnswerOrAFailure)
{
    sweep_call("pam_get_user", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        const char *user = nullptr;
        int rc = pam_get_user(h, &user, "login: ");
        return of(rc, same(user, kUserAnswer));
    });
}

// ---- authentication and credentials ---------------------------------------------

const char *user_item(const pam_handle_t *h)
{
    const void *user = nullptr;
    pam_get_item(h, PAM_USER, &user);
    return static_cast<const char *>(user);
}

TEST_F(InterfaceSweep, AuthenticationGrantsOnlyWhatTheStackGrants)
{
    // Every module of the stack runs and the user came from the conversation.
    sweep_call("pam_authenticate", CALLER_APPLICATION, nothing, [](pam_handle_t *h) {
        int rc = pam_authenticate(h, 0);
        return of(rc, same(user_item(h), kUserAnswer) && pam_getenv(h, "PAM_SCRIPT_CALLS") != nullptr);
    });
    // A stack that denies never grants, whatever runs out.
    sweep_call(
        "pam_authenticate (denying stack)", CALLER_APPLICATION, nothing,
        [](pam_handle_t *h) { return of(pam_authenticate(h, 0), false); }, "deny");
    sweep_call(
        "pam_setcred", CALLER_APPLICATION,
        [](pam_handle_t *h) { ASSERT_EQ(pam_authenticate(h, 0), PAM_SUCCESS) << logcap::dump(); },
        [](pam_handle_t *h) { return of(pam_setcred(h, PAM_ESTABLISH_CRED), true); });
    sweep_call(
        "pam_setcred (denying stack)", CALLER_APPLICATION, nothing,
        [](pam_handle_t *h) { return of(pam_setcred(h, PAM_ESTABLISH_CRED), true); }, "deny");
}

// ---- account, sessions, token change, prompts, token retrieval --------------

__attribute__((format(printf, 4, 5))) int vprompt(pam_handle_t *h, int style, char **response,
                                                   const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = pam_vprompt(h, style, response, format, args);
    va_end(args);
    return rc;
}

// The caller's answer of a prompt, checked and released as a careful
// module does (wiped).
Outcome answer_outcome(int rc, char *response, const char *expected)
{
    const bool right = same(response, expected);
    if (response != nullptr) {
        _pam_wipe_string(response);
        free(response);
    }
    return of(rc, right);
}

const char *token_item(const pam_handle_t *h)
{
    const void *token = nullptr;
    pam_get_item(h, PAM_AUTHTOK, &token);
    return static_cast<const char *>(token);
}

TEST_F(InterfaceSweep, ExtensionCallsAnswerOrFailWithoutLeaks)
{
    const struct {
        const char *name;
        int (*call)(pam_handle_t *, int);
    } operations[] = {{"pam_acct_mgmt", pam_acct_mgmt},
                      {"pam_open_session", pam_open_session},
                      {"pam_close_session", pam_close_session},
                      {"pam_chauthtok", pam_chauthtok}};
    for (const auto &operation : operations) {
        sweep_call(operation.name, CALLER_APPLICATION, nothing,
                   [&](pam_handle_t *h) { return of(operation.call(h, 0), true); });
    }
    sweep_call("pam_prompt", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        char *response = nullptr;
        int rc = pam_prompt(h, PAM_PROMPT_ECHO_ON, &response, "name %d: ", 1);
        return answer_outcome(rc, response, kUserAnswer);
    });
    sweep_call("pam_vprompt", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        char *response = nullptr;
        int rc = vprompt(h, PAM_PROMPT_ECHO_OFF, &response, "%s: ", "secret");
        return answer_outcome(rc, response, kTokenAnswer);
    });
    sweep_call("pam_info", CALLER_MODULE, nothing,
               [](pam_handle_t *h) { return of(pam_info(h, "note %d", 1), true); });
    sweep_call("pam_error", CALLER_MODULE, nothing,
               [](pam_handle_t *h) { return of(pam_error(h, "problem %s", "here"), true); });
    sweep_call("pam_get_authtok", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        const char *token = nullptr;
        int rc = pam_get_authtok(h, PAM_AUTHTOK, &token, nullptr);
        return of(rc, same(token, kTokenAnswer) && same(token_item(h), kTokenAnswer));
    });
    sweep_call("pam_get_authtok_noverify", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        const char *token = nullptr;
        int rc = pam_get_authtok_noverify(h, &token, nullptr);
        return of(rc, same(token, kTokenAnswer) && same(token_item(h), kTokenAnswer));
    });
    sweep_call(
        "pam_get_authtok_verify", CALLER_MODULE,
        [](pam_handle_t *h) {
            h->caller = CALLER_MODULE;
            ASSERT_EQ(pam_set_item(h, PAM_AUTHTOK, kTokenAnswer), PAM_SUCCESS);
        },
        [](pam_handle_t *h) {
            const char *token = nullptr;
            int rc = pam_get_authtok_verify(h, &token, nullptr);
            return of(rc, same(token, kTokenAnswer));
        });
}

// ---- environment and module data -------------------------------------------------

TEST_F(InterfaceSweep, EnvironmentChangesAreWholeOrNone)
{
    auto with_variables = [](pam_handle_t *h) {
        for (int i = 0; i < 9; ++i) {  // the next new variable makes the list grow
            pam_putenv(h, ("V" + std::to_string(i) + "=value").c_str());
        }
    };
    sweep_call("pam_putenv new", CALLER_APPLICATION, with_variables, [](pam_handle_t *h) {
        int rc = pam_putenv(h, "NEW=1");
        return of(rc, same(pam_getenv(h, "NEW"), "1"));
    });
    sweep_call("pam_putenv replace", CALLER_MODULE, with_variables, [](pam_handle_t *h) {
        int rc = pam_putenv(h, "V3=other");
        // A failed replacement keeps the old value.
        const char *now = pam_getenv(h, "V3");
        return Outcome{rc, rc == PAM_SUCCESS ? same(now, "other") : same(now, "value")};
    });
    sweep_call("pam_putenv delete", CALLER_APPLICATION, with_variables, [](pam_handle_t *h) {
        int rc = pam_putenv(h, "V0");
        return of(rc, pam_getenv(h, "V0") == nullptr);
    });
    sweep_call("pam_getenv", CALLER_APPLICATION, with_variables, [](pam_handle_t *h) {
        return of(PAM_SUCCESS, same(pam_getenv(h, "V8"), "value"));
    });
    sweep_call("pam_getenvlist", CALLER_APPLICATION, with_variables, [](pam_handle_t *h) {
        char **list = pam_getenvlist(h);
        bool whole = list != nullptr;
        for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
            whole = whole && std::strncmp(list[i], "V", 1) == 0;
            _pam_wipe_string(list[i]);
            free(list[i]);
        }
        free(list);
        return of(list != nullptr ? PAM_SUCCESS : PAM_BUF_ERR, whole);
    });
}

void free_data(pam_handle_t *, void *data, int) { free(data); }

TEST_F(InterfaceSweep, ModuleDataIsKeptOrRefused)
{
    auto run = [](pam_handle_t *h) {
        // The block is the module's: it is released here if the store fails.
        char *data = strdup("payload");
        if (data == nullptr) {
            return Outcome{PAM_BUF_ERR, true};
        }
        int rc = pam_set_data(h, "sweep", data, free_data);
        if (rc != PAM_SUCCESS) {
            free(data);
        }
        const void *kept = nullptr;
        pam_get_data(h, "sweep", &kept);
        return of(rc, kept == data);
    };
    sweep_call("pam_set_data new", CALLER_MODULE, nothing, run);
    sweep_call("pam_set_data replace", CALLER_MODULE,
               [](pam_handle_t *h) {
                   h->caller = CALLER_MODULE;
                   pam_set_data(h, "sweep", strdup("old"), free_data);
               },
               run);
    sweep_call("pam_get_data", CALLER_MODULE,
               [](pam_handle_t *h) {
                   h->caller = CALLER_MODULE;
                   pam_set_data(h, "sweep", strdup("old"), free_data);
               },
               [](pam_handle_t *h) {
                   const void *kept = nullptr;
                   int rc = pam_get_data(h, "sweep", &kept);
                   return of(rc, same(static_cast<const char *>(kept), "old"));
               });
}

// ---- results, logging, delay, audit -----------------------------------------------

__attribute__((format(printf, 2, 3))) void vlog(pam_handle_t *h, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    pam_vsyslog(h, LOG_NOTICE, format, args);
    va_end(args);
}

TEST_F(InterfaceSweep, LoggingResultTextsDelayAndAuditNeverFailOpen)
{
    sweep_call("pam_strerror", CALLER_APPLICATION, nothing, [](pam_handle_t *h) {
        return of(PAM_SUCCESS, pam_strerror(h, PAM_AUTH_ERR) != nullptr);
    });
    sweep_call("pam_syslog", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        h->module_name = "pam_script";
        pam_syslog(h, LOG_NOTICE, "sweep %s %d %m", "text", 42);
        h->module_name = nullptr;
        return of(PAM_SUCCESS, true);
    });
    sweep_call("pam_vsyslog", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        vlog(h, "sweep %s", "text");
        return of(PAM_SUCCESS, true);
    });
    sweep_call("pam_fail_delay", CALLER_MODULE, nothing,
               [](pam_handle_t *h) { return of(pam_fail_delay(h, 1000), true); });
    sweep_call("pam_audit_message", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        int rc = pam_audit_message(h, 1100, "op=sweep", PAM_SUCCESS);
        return Outcome{rc >= 0 && rc < PAM_RESULT_COUNT ? rc : PAM_SYSTEM_ERR, true};
    });
}

// ---- module utilities -------------------------------------------------------------

TEST_F(InterfaceSweep, ModuleUtilitiesAnswerOrFailWithoutLeaks)
{
    auto found = [](const void *p) { return of(p != nullptr ? PAM_SUCCESS : PAM_BUF_ERR, true); };
    sweep_call("pam_modutil_getpwnam", CALLER_MODULE, nothing, [&](pam_handle_t *h) {
        const passwd *pw = pam_modutil_getpwnam(h, "alice");
        return of(pw != nullptr ? PAM_SUCCESS : PAM_BUF_ERR, pw == nullptr || same(pw->pw_name, "alice"));
    });
    sweep_call("pam_modutil_getpwuid", CALLER_MODULE, nothing, [&](pam_handle_t *h) {
        const passwd *pw = pam_modutil_getpwuid(h, 1500);
        return of(pw != nullptr ? PAM_SUCCESS : PAM_BUF_ERR, pw == nullptr || pw->pw_uid == 1500);
    });
    sweep_call("pam_modutil_getgrgid", CALLER_MODULE, nothing,
               [&](pam_handle_t *h) { return found(pam_modutil_getgrgid(h, 10)); });
    sweep_call("pam_modutil_getgrnam", CALLER_MODULE, nothing,
               [&](pam_handle_t *h) { return found(pam_modutil_getgrnam(h, "wheel")); });
    sweep_call("pam_modutil_cleanup", CALLER_MODULE, nothing, [](pam_handle_t *h) {
        pam_modutil_cleanup(h, nullptr, PAM_SUCCESS);
        return of(PAM_SUCCESS, true);
    });
    // Membership: 1 when a member, 0 for no (also when a lookup failed);
    // out of memory may turn a yes into a no, never a no into a yes.
    struct Membership {
        const char *name;
        std::function<int(pam_handle_t *)> ask;
        int answer;
    };
    const Membership memberships[] = {
        {"nam_nam", [](pam_handle_t *h) { return pam_modutil_user_in_group_nam_nam(h, "alice", "wheel"); }, 1},
        {"nam_gid", [](pam_handle_t *h) { return pam_modutil_user_in_group_nam_gid(h, "alice", 1500); }, 1},
        {"uid_nam", [](pam_handle_t *h) { return pam_modutil_user_in_group_uid_nam(h, 1500, "wheel"); }, 1},
        {"uid_gid", [](pam_handle_t *h) { return pam_modutil_user_in_group_uid_gid(h, 1500, 10); }, 1},
        {"not a member", [](pam_handle_t *h) { return pam_modutil_user_in_group_nam_nam(h, "alice", "nobody-group"); }, 0},
    };
    for (const Membership &m : memberships) {
        sweep_call(std::string("pam_modutil_user_in_group_") + m.name, CALLER_MODULE, nothing,
                   [&](pam_handle_t *h) {
                       int answer = m.ask(h);
                       return of(answer == 1 ? PAM_SUCCESS : PAM_PERM_DENIED, m.answer == 1);
                   });
    }
    const std::string keys = path("keys");
    sweep_call("pam_modutil_search_key", CALLER_MODULE, nothing, [&](pam_handle_t *h) {
        char *value = pam_modutil_search_key(h, keys.c_str(), "key");
        bool right = value == nullptr || same(value, "the value ");
        int rc = value != nullptr ? PAM_SUCCESS : PAM_BUF_ERR;
        free(value);
        return of(rc, right);
    });
    const std::string passwd = path("passwd");
    sweep_call("pam_modutil_check_user_in_passwd", CALLER_MODULE, nothing, [&](pam_handle_t *h) {
        int rc = pam_modutil_check_user_in_passwd(h, "alice", passwd.c_str());
        return of(rc, true);
    });
    sweep_call("pam_modutil_check_user_in_passwd (absent user)", CALLER_MODULE, nothing,
               [&](pam_handle_t *h) {
                   int rc = pam_modutil_check_user_in_passwd(h, "mallory", passwd.c_str());
                   return of(rc, false);
               });
    sweep_call("pam_modutil_read and pam_modutil_write", CALLER_MODULE, nothing, [](pam_handle_t *) {
        int fds[2];
        if (pipe(fds) != 0) {
            return Outcome{PAM_SYSTEM_ERR, true};
        }
        char buffer[8] = {};
        int written = pam_modutil_write(fds[1], "payload", 7);
        int read = pam_modutil_read(fds[0], buffer, 7);
        close(fds[0]);
        close(fds[1]);
        return of(written == 7 && read == 7 ? PAM_SUCCESS : PAM_SYSTEM_ERR, same(buffer, "payload"));
    });
}

// The descriptor sanitiser closes every descriptor above 2, so it is swept
// in a child process, which reports through its exit status.
TEST_F(InterfaceSweep, HelperDescriptorSanitiserAllocatesNothingItKeeps)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "a child forked by a test running under qemu-user never runs here";
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        allocdbl::sweep_each_mode(
            [&](long n, Mode mode) {
                allocdbl::arm(n, mode);
                int rc = pam_modutil_sanitize_helper_fds(nullptr, PAM_MODUTIL_PIPE_FD,
                                                         PAM_MODUTIL_NULL_FD, PAM_MODUTIL_IGNORE_FD);
                allocdbl::disarm();
                if (rc != 0 || allocdbl::live_blocks() != 0) {
                    status = 1;
                    return false;
                }
                return true;
            },
            [&](Mode, long points) {
                if (points < 0) {
                    status = 1;
                }
            });
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Takes the caller's copy of the environment list and releases it as a
// careful caller does (wiped); false when no copy was made.
bool take_list_copy(pam_handle_t *h)
{
    char **list = pam_getenvlist(h);
    const bool made = list != nullptr;
    for (int i = 0; made && list[i] != nullptr; ++i) {
        _pam_wipe_string(list[i]);
        free(list[i]);
    }
    free(list);
    return made;
}

// ---- whole transactions ----------------------------------------------------------

// Start, items, environment, module data and lookups as a module would make
// them, the list copy, and the end: each step may fail, none may crash or
// leak, and without failures every step succeeds.
TEST_F(InterfaceSweep, TransactionWithoutOperationsFailsCleanlyAtEveryAllocation)
{
    auto transaction = [&](bool &all_succeeded) {
        all_succeeded = false;
        pam_handle_t *h = nullptr;
        if (pam_start_confdir(kService, nullptr, &kConversation, dir_->path().c_str(), &h) !=
            PAM_SUCCESS) {
            return;
        }
        bool ok = pam_set_item(h, PAM_TTY, "tty1") == PAM_SUCCESS;
        ok = pam_set_item(h, PAM_RHOST, "host.example") == PAM_SUCCESS && ok;
        ok = pam_putenv(h, "LANG=C") == PAM_SUCCESS && ok;
        h->caller = CALLER_MODULE;
        const char *user = nullptr;
        ok = pam_get_user(h, &user, nullptr) == PAM_SUCCESS && ok;
        ok = pam_set_item(h, PAM_AUTHTOK, kTokenAnswer) == PAM_SUCCESS && ok;
        ok = pam_modutil_getpwnam(h, "alice") != nullptr && ok;
        char *data = strdup("state");
        if (data != nullptr && pam_set_data(h, "transaction", data, free_data) != PAM_SUCCESS) {
            free(data);
            data = nullptr;
        }
        ok = data != nullptr && ok;
        h->caller = CALLER_APPLICATION;
        ok = take_list_copy(h) && ok;
        ok = pam_end(h, PAM_SUCCESS) == PAM_SUCCESS && ok;
        all_succeeded = ok;
    };
    bool warm = false;
    transaction(warm);
    ASSERT_TRUE(warm) << logcap::dump();
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            bool all = false;
            allocdbl::arm(n, mode);
            transaction(all);
            const bool injected = allocdbl::injected();
            release_loader_error();
            allocdbl::disarm();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            if (!injected) {
                EXPECT_TRUE(all);
            }
            EXPECT_EQ(allocdbl::live_blocks(), 0);
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { report_points("transaction without operations", mode, points); });
}

// The whole life of a handle as an application and its modules use it:
// start, items, environment, an authentication and a setting of
// credentials that the stack interrupts once each and that are resumed,
// the list copy and the end.
TEST_F(InterfaceSweep, FullTransactionWithAResumedAuthenticationFailsCleanlyAtEveryAllocation)
{
    struct Result {
        int start = -1;
        int authenticate = -1;
        int setcred = -1;
        bool steps_ok = false;
        bool granted_with_user = true;
    };
    auto transaction = [&]() {
        Result r;
        pam_handle_t *h = nullptr;
        r.start = pam_start_confdir("resume", nullptr, &kConversation, dir_->path().c_str(), &h);
        if (r.start != PAM_SUCCESS) {
            return r;
        }
        bool ok = pam_set_item(h, PAM_TTY, "tty1") == PAM_SUCCESS;
        ok = pam_set_item(h, PAM_RHOST, "host.example") == PAM_SUCCESS && ok;
        pam_x_auth_record xauth{18, const_cast<char *>("MIT-MAGIC-COOKIE-1"), 4,
                                const_cast<char *>("\x01\x02\x03\x04")};
        ok = pam_set_item(h, PAM_XAUTHDATA, &xauth) == PAM_SUCCESS && ok;
        ok = pam_putenv(h, "SECRET_ENV=value") == PAM_SUCCESS && ok;
        r.authenticate = pam_authenticate(h, 0);
        // The stack asks once to be resumed; out of memory it may ask again.
        for (int i = 0; i < 3 && r.authenticate == PAM_INCOMPLETE; ++i) {
            r.authenticate = pam_authenticate(h, 0);
        }
        r.granted_with_user = r.authenticate != PAM_SUCCESS || same(user_item(h), kUserAnswer);
        r.setcred = pam_setcred(h, PAM_ESTABLISH_CRED);
        for (int i = 0; i < 3 && r.setcred == PAM_INCOMPLETE; ++i) {
            r.setcred = pam_setcred(h, PAM_ESTABLISH_CRED);
        }
        ok = take_list_copy(h) && ok;
        ok = pam_end(h, r.authenticate) == PAM_SUCCESS && ok;
        r.steps_ok = ok;
        return r;
    };
    Result clean = transaction();
    ASSERT_EQ(clean.start, PAM_SUCCESS) << logcap::dump();
    ASSERT_EQ(clean.authenticate, PAM_SUCCESS) << logcap::dump();
    ASSERT_EQ(clean.setcred, PAM_SUCCESS) << logcap::dump();
    ASSERT_TRUE(clean.steps_ok);
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            logcap::clear();
            allocdbl::arm(n, mode);
            Result r = transaction();
            const bool injected = allocdbl::injected();
            release_loader_error();
            allocdbl::disarm();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            if (!injected) {
                EXPECT_EQ(r.authenticate, PAM_SUCCESS);
                EXPECT_EQ(r.setcred, PAM_SUCCESS);
                EXPECT_TRUE(r.steps_ok);
            }
            EXPECT_TRUE(r.granted_with_user) << "granted without the user's name";
            EXPECT_EQ(allocdbl::live_blocks(), 0) << logcap::dump();
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) {
            report_points("full transaction with a resumed authentication", mode, points);
        });
}

}  // namespace
