// Allocation failures during a dispatch, swept over every allocation the
// walk and its audit step make: each run ends in the result the failing step
// answers (PAM_BUF_ERR or PAM_SYSTEM_ERR), logs that step's message, hands
// the handle back idle and leaks nothing.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "alloc_double.h"
#include "audit_double.h"
#include "log_capture.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

constexpr int kCrit = LOG_AUTHPRIV | LOG_CRIT;

// The priority must match exactly, while the fragment may sit anywhere in the line, so text logged
// before or after it does not matter.
bool logged_at(int priority, const std::string &fragment)
{
    for (const auto &line : logcap::lines()) {
        if (line.priority == priority && line.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Names long enough that the audit texts no longer fit the room they get
// on the stack, so that the sweeps reach the allocations made for them.
const std::string kLongA(150, 'a');
// With both names the grantor list takes 150 + 1 + 150 = 301 characters, and the 28 of
// "PAM:authentication grantors=" bring the operation text to 329.
const std::string kLongB(150, 'b');

TEST(DispatchFaults, AllocatorDoubleSeesTheLibrarysAllocations)
{
    Stack stack({mod(kLongA.c_str(), required, PAM_SUCCESS),
                 mod(kLongB.c_str(), required, PAM_SUCCESS)});
    TestHandle h(kWalkable);
    use(h, stack);
    // Arming with 0 counts allocations without failing one. Without this check, a library that
    // bypassed the double would leave the sweeps below with nothing to inject.
    allocdbl::arm(0);
    _pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE);
    long seen = allocdbl::allocations();
    allocdbl::disarm();
    EXPECT_GE(seen, 2) << "level states and grantor text at least";
}

// The places a dispatch allocates, told apart by what they leave: the level
// states and the record's text, whose grantor list is written straight
// after its operation word (one block; a record without memory for its
// list goes out as a failure with grantors "?"). OperationText, a record
// that cannot be sent at all, stays possible for a module's own message.
enum class Failed { Nothing, LevelStates, GrantorText, OperationText, Absorbed };

TEST(DispatchFaults, EveryAllocationFailureEndsInItsStepsResultAndMessage)
{
    Stack stack({mod(kLongA.c_str(), required, PAM_SUCCESS),
                 mod(kLongB.c_str(), required, PAM_SUCCESS)});
    const std::string calls_made = kLongA + " " + kLongB;
    const std::string granted = "PAM:authentication grantors=" + kLongA + "," + kLongB;
    int seen[5] = {};

    long points = allocdbl::sweep([&](long n) -> bool {
        TestHandle h(kWalkable);
        use(h, stack);
        auditdbl::reset();
        logcap::clear();
        reset_calls();
        // The last logged audit error is process-wide; make ENOMEM new.
        auditdbl::script_send(-EIO);
        _pam_auditlog(h.get(), CHOICE_ACCT_MGMT, PAM_SUCCESS, 0, nullptr);
        auditdbl::reset();
        logcap::clear();

        allocdbl::arm(n);
        int result = _pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE);
        bool injected = allocdbl::injected();
        long leaked = allocdbl::live_blocks();
        allocdbl::disarm();

        EXPECT_EQ(leaked, 0) << "run " << n;
        EXPECT_EQ(h->caller, CALLER_APPLICATION) << "run " << n;
        EXPECT_EQ(h->resume_state.choice, 0) << "run " << n;
        EXPECT_EQ(h->resume_state.substates, nullptr) << "run " << n;
        auto records = auditdbl::records();

        Failed what = Failed::Nothing;
        if (injected) {
            if (calls().empty()) {
                what = Failed::LevelStates;
            } else if (records.empty()) {
                what = Failed::OperationText;
            } else if (records[0].op == "PAM:authentication grantors=?") {
                what = Failed::GrantorText;
            } else {
                what = Failed::Absorbed;  // the C library coped on its own
            }
        }
        ++seen[static_cast<int>(what)];

        switch (what) {
        case Failed::LevelStates:
            EXPECT_EQ(result, PAM_BUF_ERR);
            EXPECT_TRUE(logged_at(kCrit, "_pam_dispatch_aux: no memory for substack states"))
                << logcap::dump();
            EXPECT_EQ(records.size(), 1U);
            EXPECT_EQ(records.empty() ? -1 : records[0].result, 0);
            break;
        case Failed::GrantorText:
            EXPECT_EQ(result, PAM_SYSTEM_ERR);
            EXPECT_TRUE(logged_at(kCrit, std::string("_pam_list_grantors() failed: ") +
                                             std::strerror(ENOMEM)))
                << logcap::dump();
            EXPECT_EQ(records[0].result, 0) << "the record reports a failure";
            break;
        case Failed::OperationText:
            EXPECT_EQ(result, PAM_SYSTEM_ERR);
            EXPECT_TRUE(logged_at(kCrit, std::string("audit_log_acct_message() failed: ") +
                                             std::strerror(ENOMEM)))
                << logcap::dump();
            EXPECT_EQ(auditdbl::closes(), 1);
            EXPECT_EQ(h->audit_state & 1, 1);
            break;
        case Failed::Nothing:
        case Failed::Absorbed:
            EXPECT_EQ(result, PAM_SUCCESS);
            EXPECT_EQ(calls(), calls_made);
            EXPECT_EQ(records.size(), 1U);
            EXPECT_EQ(records.empty() ? "" : records[0].op, granted);
            break;
        }
        return true;
    });

    EXPECT_GE(points, 2);
    EXPECT_GE(seen[static_cast<int>(Failed::LevelStates)], 1);
    EXPECT_GE(seen[static_cast<int>(Failed::GrantorText)], 1);
    EXPECT_EQ(seen[static_cast<int>(Failed::OperationText)], 0) << "a record with its grantors is always sent";
    EXPECT_EQ(seen[static_cast<int>(Failed::Nothing)], 1) << "the last run injects nothing";
}

TEST(DispatchFaults, ModuleMessageWithoutMemoryFailsWithoutLeak)
{
    const std::string text(300, 't');  // past the room on the stack
    TestHandle h(kWalkable);
    long points = allocdbl::sweep([&](long n) {
        auditdbl::reset();
        allocdbl::arm(n);
        int result = pam_audit_message(h.get(), 1100, text.c_str(), PAM_SUCCESS);
        bool injected = allocdbl::injected();
        long leaked = allocdbl::live_blocks();
        allocdbl::disarm();
        EXPECT_EQ(leaked, 0);
        // An injected failure with a record present was absorbed, so success is then the right
        // answer.
        if (injected && auditdbl::records().empty()) {
            EXPECT_EQ(result, PAM_SYSTEM_ERR);
        } else {
            EXPECT_EQ(result, PAM_SUCCESS);
            EXPECT_EQ(auditdbl::records().size(), 1U);
        }
        return true;
    });
    EXPECT_GE(points, 1);
}

TEST(DispatchFaults, InterruptedWalkKeepsItsLevelStatesUntilResumed)
{
    // The script answers 31 (PAM_INCOMPLETE) on the first call and 0 (PAM_SUCCESS) on the second.
    Stack stack({mod("a", required, "31,0")});
    TestHandle h(kWalkable);
    use(h, stack);
    auditdbl::reset();
    // One arming spans both dispatches, so the block kept by the first and its release by the
    // second fall in the same balance: 1, then 0.
    allocdbl::arm(0);
    int first = _pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE);
    long kept = allocdbl::live_blocks();
    int second = _pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE);
    long left = allocdbl::live_blocks();
    allocdbl::disarm();
    EXPECT_EQ(first, PAM_INCOMPLETE);
    EXPECT_EQ(kept, 1) << "the saved level states";
    EXPECT_EQ(second, PAM_SUCCESS);
    EXPECT_EQ(left, 0);
}

}  // namespace
