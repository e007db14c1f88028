// Allocation failures and wiping in the stores and the handle: items, the
// user name, the environment list, module data, start and end. Every
// allocation is failed in turn (once, and from there on); each run must give
// the failing call's own result (PAM_BUF_ERR for a copy) and its message,
// leak nothing, and leave a handle that
// still works and ends.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_double.h"
#include "freed_watch.h"
#include "log_capture.h"
#include "scripted_conversation.h"
#include "sysroot.h"
#include "test_handle.h"

namespace {

using allocdbl::Mode;
// The log checks compare priority and text together, so facility and level must both match: kCrit
// goes with failed copies and allocations, kErr with a start that fails in its later set-up.
constexpr int kCrit = LOG_CRIT | LOG_AUTHPRIV;
constexpr int kErr = LOG_ERR | LOG_AUTHPRIV;
constexpr const char *kStrdupMessage = "pam _pam_strdup: failed to get memory";

using allocdbl::mode_name;

// ---- wipe checks -----------------------------------------------------------
// Watched blocks must be zero when freed; no freed block may hold the marker.
using freedwatch::marker_freed;
using freedwatch::watch;
using freedwatch::watch_string;

// ---- sweeping an operation on a hand-built handle --------------------------
struct Seen {
    // The defaults make a run prove itself: a lambda that forgets rc or state_ok fails the sweep,
    // since -1 matches neither PAM_SUCCESS nor PAM_BUF_ERR. retry_ok starts true because a retry
    // happens just in runs where one allocation failed and memory came back.
    int rc = -1;
    bool state_ok = false;  // the handle holds what the result says
    bool retry_ok = true;   // with memory back, the same call succeeds
};

// prepare(h) runs unarmed; run(h, retry) runs armed and may not allocate
// outside the library; check(seen, injected, mode, n) asserts afterwards.
// The handle is ended while still armed, so that whatever the run allocated
// and the handle now owns is released inside the leak balance.
template <class Prepare, class Run, class Check>
void sweep_handle(int caller, Prepare prepare, Run run, Check check)
{
    // Each pass builds a fresh handle, prepares it, arms the allocator to fail at allocation n and
    // runs the operation once. The order reset, prepare, clear, arm matters: prepare may already
    // watch blocks, while its log lines and its allocations must not be counted as the run's.
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            TestHandle h({.caller = caller, .environment = true});
            h->audit_state = 1;  // no closing audit record: ending allocates nothing
            freedwatch::reset();
            prepare(h);
            // Setting up may log as well; clearing here means a message found by check can come
            // from nothing but the armed part.
            logcap::clear();
            allocdbl::arm(n, mode);
            // A retry makes sense just for FailOnce. In the other mode every allocation from n on
            // fails, so the second call would fail too and say nothing about the handle.
            Seen seen = run(h, mode == Mode::FailOnce);
            // Read before the handle is ended, so the flag tells whether the operation itself met
            // the failure. It is false once n lies beyond the operation's last allocation, and
            // check then expects plain success.
            bool injected = allocdbl::injected();
            int end_rc = h.end(PAM_SUCCESS);
            allocdbl::disarm();
            long leaked = allocdbl::live_blocks();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            // The checks run after the disarm because assertions, traces and log dumps allocate
            // strings of their own, which would otherwise be counted or failed.
            check(seen, injected, mode, n);
            EXPECT_TRUE(seen.state_ok);
            EXPECT_TRUE(seen.retry_ok);
            EXPECT_EQ(end_rc, PAM_SUCCESS);
            EXPECT_EQ(leaked, 0);
            // An ASSERT inside prepare leaves that lambda alone and the run still goes on; the
            // failure is picked up here, where the sweep is told that this pass did not succeed.
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { EXPECT_GT(points, 0) << mode_name(mode); });
    // The inspector is installed anew by the reset in each pass, so one stop after the last pass
    // is enough.
    freedwatch::stop();
}

// Compares two strings that may be null: two nulls are equal, a null and a text are not. If either
// pointer is null the second branch compares the pointers themselves, so strcmp is not given a
// null.
bool is(const char *stored, const char *expected)
{
    return stored != nullptr && expected != nullptr ? std::strcmp(stored, expected) == 0
                                                    : stored == expected;
}

// Guards all sweeps below: if the double did not see the library's calls, no failure could be
// injected. Arming with 0 counts without failing. The list is released first so that making it
// again costs its two allocations, the record and the array of slots.
TEST(AllocatorDouble, SeesTheLibrarysAllocations)
{
    TestHandle h({.environment = true});
    _pam_release_env(h);
    allocdbl::arm(0);
    int rc = _pam_make_env(h);
    allocdbl::disarm();
    EXPECT_EQ(rc, PAM_SUCCESS);
    EXPECT_EQ(allocdbl::allocations(), 2);
}

// ---- items -------------------------------------------------------------------

class StringItemFaults : public ::testing::TestWithParam<int> {};

// A string item must be copied before the old one is let go. When the copy fails, the item still
// reads "old"; when it succeeds, or on the retry, it reads "new".
TEST_P(StringItemFaults, FailedCopyKeepsTheOldValue)
{
    int code = GetParam();
    // Reads the item back through the public call, so one test body serves every item code
    // whatever field of the handle holds it.
    auto stored = [&](pam_handle_t *h) {
        const void *v = nullptr;
        pam_get_item(h, code, &v);
        return static_cast<const char *>(v);
    };
    sweep_handle(
        CALLER_APPLICATION, [&](TestHandle &h) { ASSERT_EQ(pam_set_item(h, code, "old"), PAM_SUCCESS); },
        [&](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_set_item(h, code, "new");
            s.state_ok = is(stored(h), s.rc == PAM_SUCCESS ? "new" : "old");
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_set_item(h, code, "new") == PAM_SUCCESS && is(stored(h), "new");
            }
            return s;
        },
        [&](const Seen &s, bool injected, Mode mode, long) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            // The message is required just for FailOnce: writing a log line can need memory too,
            // so with all later allocations failing the line itself may be lost.
            if (injected && mode == Mode::FailOnce) {
                EXPECT_TRUE(logcap::has(kCrit, kStrdupMessage)) << logcap::dump();
            }
        });
}

// These items share the rule that a failed copy keeps the old value. The tokens, the conversation
// and the X-auth record are tested apart, because they are stored or fail differently.
INSTANTIATE_TEST_SUITE_P(EveryStringItem, StringItemFaults,
                         ::testing::Values(PAM_SERVICE, PAM_USER, PAM_TTY, PAM_RHOST, PAM_RUSER,
                                           PAM_USER_PROMPT, PAM_XDISPLAY, PAM_AUTHTOK_TYPE));

// Tokens differ from the other strings: the old token is gone even if the new one cannot be
// copied, so the item ends as null and not as the old value. Null rather than "" matters, as an
// empty string would pass for a token that was really given.
TEST(ItemFaults, FailedTokenCopyLeavesTheTokenUnsetNeverEmpty)
{
    sweep_handle(
        CALLER_MODULE,
        [](TestHandle &h) {
            // Just the old token carries the marker. "new-token" does not, so a marker found in a
            // freed block must come from the old value.
            ASSERT_EQ(pam_set_item(h, PAM_AUTHTOK, "old-S3CR3T"), PAM_SUCCESS);
        },
        [](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_set_item(h, PAM_AUTHTOK, "new-token");
            // Looks at the field itself, which tells an unset token (null) from an empty one.
            s.state_ok = is(h->authtok, s.rc == PAM_SUCCESS ? "new-token" : nullptr);
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_set_item(h, PAM_AUTHTOK, "new-token") == PAM_SUCCESS && is(h->authtok, "new-token");
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                EXPECT_TRUE(logcap::has(kCrit, kStrdupMessage)) << logcap::dump();
            }
            // The old token is wiped whether or not the new one could be copied.
            EXPECT_FALSE(marker_freed());
        });
}

// Two records told apart by their function (neither is called).
constexpr auto conv_a = &fixed_result_conversation<PAM_SUCCESS>;
constexpr auto conv_b = &fixed_result_conversation<PAM_CONV_ERR>;

TEST(ItemFaults, FailedConversationCopyKeepsTheOldRecord)
{
    // Static, so that the lambdas without captures can name them.
    static const pam_conv a{conv_a, nullptr}, b{conv_b, nullptr};
    sweep_handle(
        CALLER_APPLICATION, [](TestHandle &h) { ASSERT_EQ(pam_set_item(h, PAM_CONV, &a), PAM_SUCCESS); },
        [](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_set_item(h, PAM_CONV, &b);
            // The handle keeps its own copy of the record, so its address says nothing; the
            // function pointer inside shows which of the two records was copied.
            s.state_ok = h->conv != nullptr && h->conv->conv == (s.rc == PAM_SUCCESS ? conv_b : conv_a);
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_set_item(h, PAM_CONV, &b) == PAM_SUCCESS && h->conv->conv == conv_b;
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                EXPECT_TRUE(logcap::has(kCrit, "pam pam_set_item: malloc failed for pam_conv")) << logcap::dump();
            }
        });
}

TEST(ItemFaults, FailedXAuthCopyLeavesTheItemEmptyAndTheOldOneWiped)
{
    // The lengths are chosen to catch a wrong copy. The name is expected whole up to its zero
    // although name_len says 2, and name_len must be kept as given. The new data holds a zero in
    // the middle, so a string copy would lose its last byte; the old data has no terminating zero
    // at all.
    static char old_name[] = "old-S3CR3T-name";
    static char old_data[] = {'S', '3', 'C', 'R', '3', 'T', '\x01'};
    static char new_name[] = "new-name";
    static char new_data[] = {'\x02', '\0', '\x03'};
    static const pam_x_auth_record old_rec{1, old_name, 7, old_data}, new_rec{2, new_name, 3, new_data};
    sweep_handle(
        CALLER_APPLICATION,
        [](TestHandle &h) {
            ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &old_rec), PAM_SUCCESS);
            watch_string(h->xauth.name);
            // The data is no string, so the block is watched by its length of 7 and not up to a
            // zero.
            watch(h->xauth.data, 7);
        },
        [](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_set_item(h, PAM_XAUTHDATA, &new_rec);
            // The record lies inside the handle, so this reference shows the new contents after
            // the retry as well.
            const pam_x_auth_record &x = h->xauth;
            if (s.rc == PAM_SUCCESS) {
                s.state_ok = x.name_len == 2 && is(x.name, "new-name") && x.data_len == 3 &&
                             std::memcmp(x.data, new_data, 3) == 0;
            } else {
                // Unlike the string items, the old record is not kept. All four fields must be
                // empty, also when allocation 2 fails: by then the name has been copied, and a
                // half-filled record with a name but no data must not remain.
                s.state_ok = x.name_len == 0 && x.name == nullptr && x.data_len == 0 && x.data == nullptr;
            }
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_set_item(h, PAM_XAUTHDATA, &new_rec) == PAM_SUCCESS && is(x.name, "new-name");
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long n) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                // Allocation 1 copies the name as a string, allocation 2 the data as raw bytes,
                // and each copy helper logs under its own name.
                const char *message = n == 1 ? kStrdupMessage : "pam _pam_memdup: failed to get memory";
                EXPECT_TRUE(logcap::has(kCrit, message)) << logcap::dump();
            }
            freedwatch::expect_all_wiped("old X-auth record");
        });
}

// ---- the user name -------------------------------------------------------------

// Its own conversation, for its point: the responses are prepared before
// arming, so that only the library allocates while armed.
pam_response *g_responses[2];
// Index of the slot the next conversation call uses. Every test that uses these conversations sets
// it back to 0 before its first request.
int g_next_response = 0;

// Hands over a prepared response; from then on the library owns both the response and its text.
// There are two slots, so a preparation allows two calls at most.
int handing_conv(int, const pam_message **, pam_response **resp, void *)
{
    *resp = g_responses[g_next_response];
    // Emptying the slot marks the response as given away; otherwise drop_unused_responses would
    // free it a second time.
    g_responses[g_next_response++] = nullptr;
    return PAM_SUCCESS;
}

// Allocates, so it must be called before arming. Both blocks come from the C allocator because the
// library releases a conversation's responses with free.
pam_response *make_response(const char *answer)
{
    auto *r = static_cast<pam_response *>(std::calloc(1, sizeof(pam_response)));
    r->resp = strdup(answer);
    return r;
}

// Frees what no conversation call took and empties the slots for the next pass. The texts are
// freed unwiped and hold the marker, so this must run after the disarm, when frees are no longer
// inspected.
void drop_unused_responses()
{
    for (pam_response *&r : g_responses) {
        if (r != nullptr) {
            std::free(r->resp);
            std::free(r);
            r = nullptr;
        }
    }
}

// The answer belongs to the library once the conversation returns it, so it must be wiped on
// success and also when it cannot be copied into the user item.
TEST(GetUserFaults, FailedCopyOfTheAnswerGivesNoUserAndWipesTheAnswer)
{
    static const pam_conv conv{handing_conv, nullptr};
    sweep_handle(
        CALLER_APPLICATION,
        [](TestHandle &h) {
            ASSERT_EQ(pam_set_item(h, PAM_CONV, &conv), PAM_SUCCESS);
            g_next_response = 0;
            g_responses[0] = make_response("S3CR3T-user");
            // The second response is for the retry. If allocation 1 fails nothing is asked and the
            // retry takes slot 0; if allocation 2 fails, slot 0 is used up and the retry takes
            // slot 1.
            g_responses[1] = make_response("S3CR3T-user");
        },
        [](TestHandle &h, bool retry) {
            Seen s;
            // A non-null start value shows whether a failing call really sets the caller's pointer
            // to null or just leaves it alone.
            const char *user = "not touched";
            s.rc = pam_get_user(h, &user, nullptr);
            if (s.rc == PAM_SUCCESS) {
                // The pointer handed out must be the item itself, not a separate copy that the
                // caller would have to free.
                s.state_ok = user == h->user && is(user, "S3CR3T-user");
            } else {
                // The failed copy is not remembered: the next call asks again.
                s.state_ok = user == nullptr && h->user == nullptr && h->resume_state.fail_user == 0;
            }
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_get_user(h, &user, nullptr) == PAM_SUCCESS && is(user, "S3CR3T-user");
            }
            // The user name is not a secret once it is the item; clear it wiped.
            _pam_wipe_string(h->user);
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long n) {
            // Comes before the assertions so that the slots are empty again whatever they find.
            drop_unused_responses();
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                EXPECT_TRUE(logcap::has(kCrit, kStrdupMessage)) << logcap::dump();
                // Allocation 1 is the call's copy of the prompt: without
                // it nothing is asked, so no answer comes back to drop.
                EXPECT_EQ(logcap::has(LOG_WARNING | LOG_AUTHPRIV,
                                      "pam unexpected response from failed conversation function"),
                          n > 1)
                    << logcap::dump();
            }
            EXPECT_FALSE(marker_freed()) << "the conversation's answer was freed unwiped";
        });
}

// Here the expected result without a failure is PAM_CONV_AGAIN, not PAM_SUCCESS. The conversation
// never answers, so a good run ends with a waiting request, whose saved prompt the end of the
// handle must release.
TEST(GetUserFaults, PromptThatCannotBeCopiedAsksNothingAndChangesNoState)
{
    // The call asks with its own copy of the prompt (the conversation may
    // replace the prompt item), and a waiting request keeps that copy; so
    // a copy that fails stops the call before anything changes.
    static const pam_conv conv{fixed_result_conversation<PAM_CONV_AGAIN>, nullptr};
    sweep_handle(
        CALLER_APPLICATION, [](TestHandle &h) { ASSERT_EQ(pam_set_item(h, PAM_CONV, &conv), PAM_SUCCESS); },
        [](TestHandle &h, bool retry) {
            Seen s;
            const char *user = nullptr;
            s.rc = pam_get_user(h, &user, "Name: ");
            // Other tests choose the retry by rc; this call never returns PAM_SUCCESS, so the
            // injection flag tells the two outcomes apart.
            bool failed = allocdbl::injected();
            if (!failed) {
                s.state_ok = s.rc == PAM_CONV_AGAIN && h->resume_state.want_user == 1 &&
                             is(h->resume_state.prompt, "Name: ");
            } else {
                // Nothing may be left half done: no waiting request, no saved prompt and no
                // remembered failure, or the next call would resume a question that was never
                // asked.
                s.state_ok = s.rc == PAM_BUF_ERR && h->resume_state.want_user == 0 &&
                             h->resume_state.prompt == nullptr && h->resume_state.fail_user == 0;
            }
            if (retry && failed) {
                // With memory back the request waits (again), saved prompt and all.
                s.retry_ok = pam_get_user(h, &user, "Name: ") == PAM_CONV_AGAIN &&
                             is(h->resume_state.prompt, "Name: ");
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode, long) {
            if (!injected) {
                // Just the run without a failure is checked here; the result of a failed one,
                // PAM_BUF_ERR, is already part of state_ok.
                EXPECT_EQ(s.rc, PAM_CONV_AGAIN);
            }
        });
}

// ---- the environment list --------------------------------------------------------

// True when the list holds exactly `expected` (null-terminated) in order.
bool env_is(pam_handle_t *h, const char *const *expected)
{
    // slots_used counts the closing null as well. A list holding just "A=1" has slots_used 2: the
    // loop compares entry 0, stops at i = 1, and i must then equal 2 - 1 with a null in vars[1].
    const env_record *env = h->env_table;
    int i = 0;
    for (; expected[i] != nullptr; ++i) {
        if (i >= env->slots_used - 1 || !is(env->vars[i], expected[i])) {
            return false;
        }
    }
    return i == env->slots_used - 1 && env->vars[i] == nullptr;
}

// Sweeps pam_putenv(text) on a list holding `before`; it must end holding
// `after` on success and `before` on failure, with the message that
// `message_at(n)` names for a failure at allocation n.
void sweep_putenv(const char *const *before, const char *text, const char *const *after,
                  const char *(*message_at)(long n))
{
    // Expects each text in `before` to name a different variable, since putting the same name
    // twice would replace the first entry and the list would not match.
    sweep_handle(
        CALLER_APPLICATION,
        [&](TestHandle &h) {
            for (int i = 0; before[i] != nullptr; ++i) {
                ASSERT_EQ(pam_putenv(h, before[i]), PAM_SUCCESS);
            }
        },
        [&](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_putenv(h, text);
            s.state_ok = env_is(h, s.rc == PAM_SUCCESS ? after : before);
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_putenv(h, text) == PAM_SUCCESS && env_is(h, after);
            }
            return s;
        },
        [&](const Seen &s, bool injected, Mode mode, long n) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                EXPECT_TRUE(logcap::has(kCrit, message_at(n))) << logcap::dump();
            }
            // The check covers the end of the handle too, which frees the remaining variables
            // while still armed. It tells something for lists whose values hold the marker.
            EXPECT_FALSE(marker_freed()) << "a variable was freed unwiped";
        });
}

// For operations whose one allocation is the copy of the text, so the message does not depend on
// n.
const char *strdup_message(long) { return kStrdupMessage; }

// A new list has ten slots, so the second variable fits without growing and the copy of its text
// is what can fail.
TEST(EnvironmentFaults, FailedCopyOfANewVariableLeavesTheListUnchanged)
{
    static const char *const before[] = {"A=1", nullptr};
    static const char *const after[] = {"A=1", "B=2", nullptr};
    sweep_putenv(before, "B=2", after, strdup_message);
}

// The old text carries the marker: it must survive a failed copy, and be wiped when replaced or
// when the handle ends. The new text must take the same place, before "B=2".
TEST(EnvironmentFaults, ReplacingWhenOutOfMemoryKeepsTheOldValueInsteadOfLosingTheVariable)
{
    static const char *const before[] = {"A=S3CR3T", "B=2", nullptr};
    static const char *const after[] = {"A=3", "B=2", nullptr};
    sweep_putenv(before, "A=3", after, strdup_message);
}

TEST(EnvironmentFaults, ListThatCannotGrowIsLeftUnchanged)
{
    // Nine variables and the closing null fill the ten slots of a new list exactly, so a tenth
    // variable forces it to grow.
    static const char *const nine[] = {"V1=1", "V2=2", "V3=3", "V4=4", "V5=5", "V6=6", "V7=7", "V8=8", "V9=9", nullptr};
    static const char *const ten[] = {"V1=1", "V2=2", "V3=3", "V4=4", "V5=5",  "V6=6",
                                      "V7=7", "V8=8", "V9=9", "V10=10", nullptr};
    // Allocation 1 is the larger array, allocation 2 the copy of "V10=10". If the second fails the
    // list may have grown, yet it must still hold the same nine variables.
    sweep_putenv(nine, "V10=10", ten, [](long n) {
        return n == 1 ? "pam pam_putenv: cannot grow environment" : kStrdupMessage;
    });
}

// The copy is built one string at a time, so a failure part way leaves some strings already
// copied. Each holds a marked value and must be wiped as it is released; the handle's own list has
// to stay whole for the retry.
TEST(EnvironmentFaults, FailedListCopyReleasesAndWipesThePartialCopy)
{
    sweep_handle(
        CALLER_APPLICATION,
        [](TestHandle &h) {
            for (const char *v : {"A=S3CR3T1", "B=S3CR3T2", "C=S3CR3T3"}) {
                ASSERT_EQ(pam_putenv(h, v), PAM_SUCCESS);
            }
        },
        [](TestHandle &h, bool retry) {
            Seen s;
            char **list = pam_getenvlist(h);
            // pam_getenvlist returns just a pointer, so a result code is made up for the shared
            // check: null stands for PAM_BUF_ERR.
            s.rc = list != nullptr ? PAM_SUCCESS : PAM_BUF_ERR;
            s.state_ok = list == nullptr || (is(list[0], "A=S3CR3T1") && is(list[2], "C=S3CR3T3") && list[3] == nullptr);
            if (retry && list == nullptr) {
                list = pam_getenvlist(h);
                s.retry_ok = list != nullptr;
            }
            // The caller's copy: released wiped, as a careful caller would.
            for (char **p = list; p != nullptr && *p != nullptr; ++p) {
                // Still armed here, so a plain free of these strings would be reported as a marked
                // block freed unwiped.
                _pam_wipe_free(*p);
            }
            // The array holds pointers and no text, so it needs no wiping; after a failure it is
            // null, which free accepts.
            std::free(list);
            return s;
        },
        [](const Seen &s, bool injected, Mode, long) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            EXPECT_FALSE(marker_freed()) << "a partial copy was freed unwiped";
        });
}

// The handle's own list is released first so that the call builds one from nothing. When
// allocation 2, the slots, fails, the record from allocation 1 must be freed and env_table left
// null, or a later call would find a list without slots.
TEST(EnvironmentFaults, FailedCreationLeavesNoList)
{
    sweep_handle(
        CALLER_APPLICATION, [](TestHandle &h) { _pam_release_env(h); },
        [](TestHandle &h, bool retry) {
            Seen s;
            s.rc = _pam_make_env(h);
            s.state_ok = s.rc == PAM_SUCCESS ? h->env_table != nullptr && h->env_table->slots_allocated == 10
                                             : h->env_table == nullptr;
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = _pam_make_env(h) == PAM_SUCCESS;
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long n) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                const char *message = n == 1 ? "pam _pam_make_env: out of memory" : "pam _pam_make_env: no memory for list";
                EXPECT_TRUE(logcap::has(kCrit, message)) << logcap::dump();
            }
        });
}

// ---- module data -------------------------------------------------------------------

int g_cleanups = 0;
// Counts its calls and frees nothing, since the data given to pam_set_data here is static.
void count_cleanup(pam_handle_t *, void *, int) { ++g_cleanups; }

// When the store fails the data still belongs to the caller. Running its cleanup then would let
// the caller and the handle both release it.
TEST(ModuleDataFaults, FailedStoreKeepsNothingAndCallsNoCleanup)
{
    static int data = 7;
    sweep_handle(
        CALLER_MODULE, [](TestHandle &) { g_cleanups = 0; },
        [](TestHandle &h, bool retry) {
            Seen s;
            s.rc = pam_set_data(h, "name", &data, count_cleanup);
            // The handle keeps the caller's pointer and makes no copy of the data, so the
            // addresses must be equal.
            s.state_ok = s.rc == PAM_SUCCESS ? h->data_list != nullptr && h->data_list->data == &data
                                             : h->data_list == nullptr && g_cleanups == 0;
            if (retry && s.rc != PAM_SUCCESS) {
                s.retry_ok = pam_set_data(h, "name", &data, count_cleanup) == PAM_SUCCESS;
            }
            return s;
        },
        [](const Seen &s, bool injected, Mode mode, long n) {
            EXPECT_EQ(s.rc, injected ? PAM_BUF_ERR : PAM_SUCCESS);
            if (injected && mode == Mode::FailOnce) {
                if (n == 1) {
                    EXPECT_TRUE(logcap::has(kCrit, "pam pam_set_data: cannot allocate data entry")) << logcap::dump();
                } else {
                    // Failing the name leaves two lines: one from the copy helper and one from
                    // pam_set_data, which adds what the memory was for. The entry from allocation
                    // 1 must be released again.
                    EXPECT_TRUE(logcap::has(kCrit, "pam pam_set_data: no memory for data name")) << logcap::dump();
                    EXPECT_TRUE(logcap::has(kCrit, kStrdupMessage)) << logcap::dump();
                }
            }
            // The entry, if stored, was handed back exactly once at the end.
            EXPECT_LE(g_cleanups, 1);
        });
}

// A store large enough to be indexed: when the index cannot be had (or
// grown), the entry is still stored and found by searching the list, so a
// store fails only where it always did.
TEST(ModuleDataFaults, StoreThatCannotIndexStillKeepsAndFindsEveryEntry)
{
    static int values[40];
    static int survived = 0;  // runs where an allocation failed and every store succeeded
    // A static keeps its value when the test is repeated in one process, so the count starts over
    // here.
    survived = 0;
    auto name_of = [](int i) { return "item-" + std::to_string(i); };
    sweep_handle(
        CALLER_MODULE,
        [&](TestHandle &h) {
            g_cleanups = 0;
            // Eight entries stay just below the size at which the index is made. The ninth store
            // therefore comes while armed, and the index's first allocation is among those that
            // can fail.
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(pam_set_data(h, name_of(i).c_str(), &values[i], count_cleanup), PAM_SUCCESS);
            }
        },
        [&](TestHandle &h, bool) {
            Seen s;
            s.rc = PAM_SUCCESS;
            s.state_ok = true;
            // Adds entries 9 to 40, enough to pass all three points where the index is made or
            // grown. It stops at the first failed store; the entries stored up to then must still
            // all be found.
            for (int i = 8; i < 40 && s.rc == PAM_SUCCESS; ++i) {
                s.rc = pam_set_data(h, name_of(i).c_str(), &values[i], count_cleanup);
            }
            for (const pam_data_entry *e = h->data_list; e != nullptr; e = e->next) {
                const void *found = nullptr;
                // Looks up every entry on the list by its own name. A lookup that trusted an index
                // missing some entries would fail here.
                s.state_ok = s.state_ok && pam_get_data(h, e->name, &found) == PAM_SUCCESS &&
                             found == e->data;
            }
            const void *found = nullptr;
            // The names end at item-39, so this one must be reported as absent, with or without an
            // index, and not as some other entry.
            s.state_ok = s.state_ok && pam_get_data(h, "item-40", &found) == PAM_NO_MODULE_DATA;
            return s;
        },
        [](const Seen &s, bool injected, Mode, long) {
            // Only the entry and its name can fail a store; the index never does.
            if (s.rc != PAM_SUCCESS) {
                EXPECT_TRUE(injected);
                EXPECT_EQ(s.rc, PAM_BUF_ERR);
            }
            // Adds 1 for a run that met a failure and yet stored everything, which is what a
            // failed index allocation should look like.
            survived += injected && s.rc == PAM_SUCCESS;
        });
    // The index's own allocations were among those failed: 9, 17 and 33 entries.
    EXPECT_GE(survived, 3);
}

// ---- start -------------------------------------------------------------------------

// What the n-th allocation of a start is, while it is still the library's own.
const char *start_failure_message(long n)
{
    // Follows the order of allocations in a start, so a new or moved allocation there shifts these
    // numbers and the limits of 5 and 8 in the test below. Cases 6 and 7 are the two allocations
    // of the environment list and share one message.
    switch (n) {
    case 1: return "pam pam_start: calloc failed for *pamh";
    case 2: return "pam pam_start: _pam_strdup failed for service name";
    case 3: return "pam pam_start: _pam_strdup failed for user";
    case 4: return "pam pam_start: _pam_strdup failed for confdir";
    case 5: return "pam pam_start: malloc failed for pam_conv";
    case 6:
    case 7: return "pam pam_start: failed to initialize environment";
    default: return "pam pam_start: failed to initialize handlers";
    }
}

// No handle reaches the caller when a start fails, so nobody else could release what was built up
// to that point: the start must undo it all by itself, whichever allocation fails.
TEST(StartFaults, FailedStartAtEveryAllocationLeavesNothingAllocated)
{
    sysroot::TempDir confdir;
    confdir.write("login", "auth required pam_no_such_module.so\n");
    confdir.write("other", "auth required pam_no_such_module.so\n");
    static const pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    std::string dir = confdir.path();
    // Warm-up: the loader's one-time allocations happen outside the balance.
    pam_handle_t *warm = nullptr;
    ASSERT_EQ(pam_start_confdir("login", "alice", &conv, dir.c_str(), &warm), PAM_SUCCESS);
    ASSERT_EQ(pam_end(warm, PAM_SUCCESS), PAM_SUCCESS);
    allocdbl::sweep_each_mode(
        [&](long n, Mode mode) {
            logcap::clear();
            // An address that is not null and not valid: if a failed start left the caller's
            // pointer alone, the null check below would notice.
            pam_handle_t *h = reinterpret_cast<pam_handle_t *>(0x1);
            allocdbl::arm(n, mode);
            int rc = pam_start_confdir("Login", "alice", &conv, dir.c_str(), &h);
            bool injected = allocdbl::injected();
            int end_rc = PAM_SUCCESS;
            if (rc == PAM_SUCCESS) {
                h->audit_state = 1;  // no closing record: ending allocates nothing
                end_rc = pam_end(h, PAM_SUCCESS);
            }
            // The loader keeps its last error text until it is read once more.
            dlerror();
            allocdbl::disarm();
            long leaked = allocdbl::live_blocks();
            SCOPED_TRACE(allocdbl::run_name(mode, n));
            if (rc != PAM_SUCCESS) {
                EXPECT_EQ(h, nullptr);
                // Copies made by the start itself (allocations 1 to 5) give PAM_BUF_ERR; failures
                // inside the environment or handler set-up come back as PAM_ABORT. This holds for
                // both modes, as the first failure decides the result.
                int expected = n <= 5 ? PAM_BUF_ERR : PAM_ABORT;
                if (injected) {
                    EXPECT_EQ(rc, expected);
                }
                // From allocation 8 on the failure may hit the set-up of the
                // handlers or the allocation of a log line (then dropped).
                bool message_dropped = n >= 8 && logcap::contains("vasprintf: ");
                // The level changes at the same border as the result: critical up to allocation 5,
                // error from 6 on.
                if (injected && mode == Mode::FailOnce && !message_dropped) {
                    EXPECT_TRUE(logcap::has(n <= 5 ? kCrit : kErr, start_failure_message(n))) << logcap::dump();
                }
            }
            EXPECT_EQ(end_rc, PAM_SUCCESS);
            EXPECT_EQ(leaked, 0) << "rc " << rc << "\n" << logcap::dump();
            return !::testing::Test::HasFailure();
        },
        [&](Mode mode, long points) { EXPECT_GT(points, 5) << mode_name(mode); });
}

// ---- wiping ---------------------------------------------------------------------------

// Runs `action` armed in counting mode, the inspector installed by
// freedwatch::reset() and the blocks watched, and checks every watched block
// was wiped before it was freed.
template <class Action>
void expect_wiped_by(const char *what, Action action)
{
    // Arming with 0 fails nothing; it just lets the inspector see each free made by the action.
    // Blocks must be watched beforehand, while they still hold their text.
    allocdbl::arm(0);
    action();
    allocdbl::disarm();
    freedwatch::stop();
    freedwatch::expect_all_wiped(what);
}

// Puts a marked text in every string the handle can own and ends it. A new string field of the
// handle should be added here, or its wiping goes untested.
TEST(Wiping, EndWipesEveryStringTheHandleOwns)
{
    // The tokens and module data can be set by a module but not by an application, hence the
    // caller.
    TestHandle h({.caller = CALLER_MODULE, .environment = true});
    h->audit_state = 1;
    freedwatch::reset();
    for (int code : {PAM_SERVICE, PAM_USER, PAM_TTY, PAM_RHOST, PAM_RUSER, PAM_USER_PROMPT, PAM_XDISPLAY,
                     PAM_AUTHTOK_TYPE, PAM_AUTHTOK, PAM_OLDAUTHTOK}) {
        std::string value = "S3CR3T-item-" + std::to_string(code);
        ASSERT_EQ(pam_set_item(h, code, value.c_str()), PAM_SUCCESS);
        const void *stored = nullptr;
        ASSERT_EQ(pam_get_item(h, code, &stored), PAM_SUCCESS);
        // Watches the handle's own copy as handed back by pam_get_item, not the local string it
        // was made from.
        watch_string(static_cast<const char *>(stored));
    }
    char name[] = "S3CR3T-xauth-name";
    char data[] = {'S', '3', 'C', 'R', '3', 'T', '\x05', '\x06'};
    pam_x_auth_record rec{17, name, 8, data};
    ASSERT_EQ(pam_set_item(h, PAM_XAUTHDATA, &rec), PAM_SUCCESS);
    watch_string(h->xauth.name);
    watch(h->xauth.data, 8);
    // No item code reaches the configuration directory or the saved prompt, so both are put into
    // the handle directly. They must come from strdup, because the end of the handle frees them.
    h->confdir = strdup("/S3CR3T/confdir");
    watch_string(h->confdir);
    h->resume_state.prompt = strdup("S3CR3T prompt:");
    watch_string(h->resume_state.prompt);
    ASSERT_EQ(pam_putenv(h, "VAR=S3CR3T-env"), PAM_SUCCESS);
    watch_string(h->env_table->vars[0]);
    // With null data and no cleanup, the entry's name is the one text that the handle has to wipe.
    ASSERT_EQ(pam_set_data(h, "S3CR3T-data-name", nullptr, nullptr), PAM_SUCCESS);
    watch_string(h->data_list->name);
    expect_wiped_by("pam_end", [&] { EXPECT_EQ(h.end(PAM_SUCCESS), PAM_SUCCESS); });
}

TEST(Wiping, EndWipesWhatTheStartCopied)
{
    // The service name has no file of its own here, so the start falls back to "other" and
    // succeeds.
    sysroot::TempDir confdir;
    confdir.write("other", "auth required pam_authonly.so\n");
    static const pam_conv conv{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    pam_handle_t *h = nullptr;
    ASSERT_EQ(pam_start_confdir("S3CR3T-service", "S3CR3T-user", &conv, confdir.path().c_str(), &h),
              PAM_SUCCESS);
    h->audit_state = 1;
    // The inspector is installed after the start, so just what the end frees is judged. The three
    // strings already exist and are still intact when they are watched.
    freedwatch::reset();
    watch_string(h->service);
    watch_string(h->user);
    watch_string(h->confdir);
    expect_wiped_by("pam_end of a started handle", [&] { EXPECT_EQ(pam_end(h, PAM_SUCCESS), PAM_SUCCESS); });
}

// Covers secrets that go away while the handle lives on, where the wipe has to happen in the call
// that replaces or removes the value and not at the end.
TEST(Wiping, ReplacedAndClearedSecretsAreWiped)
{
    struct Case {
        const char *what;
        void (*prepare)(pam_handle_t *h);  // leaves the secret to watch in place and watched
        void (*action)(pam_handle_t *h);
    } cases[] = {
        {"token replaced",
         [](pam_handle_t *h) { pam_set_item(h, PAM_AUTHTOK, "S3CR3T-1"); watch_string(h->authtok); },
         [](pam_handle_t *h) { pam_set_item(h, PAM_AUTHTOK, "next"); }},
        {"token cleared",
         [](pam_handle_t *h) { pam_set_item(h, PAM_OLDAUTHTOK, "S3CR3T-2"); watch_string(h->oldauthtok); },
         [](pam_handle_t *h) { pam_set_item(h, PAM_OLDAUTHTOK, nullptr); }},
        {"X-auth record cleared by a null record",
         [](pam_handle_t *h) {
             // Static, so the arrays stay valid independently of the lambda's frame. The data has
             // no terminating zero, hence the explicit length of 6.
             static char n[] = "S3CR3T-n", d[] = {'S', '3', 'C', 'R', '3', 'T'};
             pam_x_auth_record r{8, n, 6, d};
             pam_set_item(h, PAM_XAUTHDATA, &r);
             watch_string(h->xauth.name);
             watch(h->xauth.data, 6);
         },
         [](pam_handle_t *h) { pam_set_item(h, PAM_XAUTHDATA, nullptr); }},
        {"environment variable deleted",
         [](pam_handle_t *h) { pam_putenv(h, "A=S3CR3T"); watch_string(h->env_table->vars[0]); },
         [](pam_handle_t *h) { pam_putenv(h, "A"); }},
        {"environment variable replaced",
         [](pam_handle_t *h) { pam_putenv(h, "A=S3CR3T"); watch_string(h->env_table->vars[0]); },
         [](pam_handle_t *h) { pam_putenv(h, "A=b"); }},
        {"environment released",
         [](pam_handle_t *h) { pam_putenv(h, "A=S3CR3T"); watch_string(h->env_table->vars[0]); },
         [](pam_handle_t *h) { _pam_release_env(h); }},
    };
    for (const Case &c : cases) {
        TestHandle h({.caller = CALLER_MODULE, .environment = true});
        freedwatch::reset();
        c.prepare(h);
        // A preparation that failed to store its secret would leave nothing to watch, and the case
        // would then pass without testing anything.
        ASSERT_EQ(freedwatch::count() > 0, true) << c.what;
        expect_wiped_by(c.what, [&] { c.action(h); });
    }
}

// The first call asks to be resumed and moves the index to 1, the second hands out slot 1. Slot 0
// is thus not used, and a test prepares its answer in g_responses[1].
int again_then_answer_conv(int, const pam_message **, pam_response **resp, void *)
{
    if (g_next_response == 0) {
        ++g_next_response;
        return PAM_CONV_AGAIN;
    }
    // handing_conv looks at nothing but the place for the response, so the other arguments can be
    // empty.
    return handing_conv(0, nullptr, resp, nullptr);
}

TEST(Wiping, ResumedPromptAndTheUsersAnswerAreWiped)
{
    static const pam_conv conv{again_then_answer_conv, nullptr};
    TestHandle h({.environment = true});
    ASSERT_EQ(pam_set_item(h, PAM_CONV, &conv), PAM_SUCCESS);
    g_next_response = 0;
    g_responses[1] = make_response("S3CR3T-answer");
    const char *user = nullptr;
    // The first request runs before the inspector is installed. It leaves the saved copy of the
    // prompt in the handle, which is the block to watch next.
    ASSERT_EQ(pam_get_user(h, &user, "S3CR3T prompt:"), PAM_CONV_AGAIN);
    freedwatch::reset();
    watch_string(h->resume_state.prompt);
    // The pointer has to be taken now: once the conversation has handed the response over, the
    // slot is null and the library may have freed the text.
    watch_string(g_responses[1]->resp);
    int rc = PAM_ABORT;
    // Resuming takes the answer and finishes the request, so the saved prompt and the
    // conversation's answer are both done with in this one call.
    expect_wiped_by("resumed request", [&] { rc = pam_get_user(h, &user, "S3CR3T prompt:"); });
    EXPECT_EQ(rc, PAM_SUCCESS);
    // Frees the answer if the conversation was not called again; after a good run both slots are
    // already empty.
    drop_unused_responses();
}

}  // namespace
