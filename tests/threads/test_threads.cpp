// Handles on different threads, each used by one thread at a time as the
// interface requires: whole transactions through real modules and real
// stacks run side by side, with the kernel audit working and failing. Run
// under ThreadSanitizer (scripts/test-all tsan), any unsynchronised access
// to process-wide state of the library or of libaudit (here the audit
// double, which keeps plain process-wide counters as libaudit keeps its
// own state) is a failure.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audit_double.h"
#include "util/pam_paths.h"
#include "scripted_conversation.h"
#include "sysroot.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
constexpr const char *kService = "threads";
constexpr const char *kPassword = "thread-pw";

// Operations of one round that each write one audit record.
constexpr int kAuditedPerRound = 5;

// Answers every prompt with the password, as a user at each thread's
// terminal would.
const PromptAnswers kUser{kPassword, kPassword};

struct RoundResults {
    int start = PAM_SUCCESS;
    int operations[kAuditedPerRound] = {};
    int end = PAM_SUCCESS;
};

// One whole transaction on a handle of this thread's own.
RoundResults run_round(int thread)
{
    RoundResults out;
    pam_conv conv = kUser.record();
    pam_handle_t *pamh = nullptr;
    std::string user = "user" + std::to_string(thread);
    out.start = pam_start(kService, user.c_str(), &conv, &pamh);
    if (out.start != PAM_SUCCESS) {
        return out;
    }
    (void)pam_set_item(pamh, PAM_TTY, "pts/thread");
    out.operations[0] = pam_authenticate(pamh, 0);
    out.operations[1] = pam_acct_mgmt(pamh, 0);
    out.operations[2] = pam_setcred(pamh, PAM_ESTABLISH_CRED);
    out.operations[3] = pam_open_session(pamh, 0);
    out.operations[4] = pam_close_session(pamh, 0);
    out.end = pam_end(pamh, out.operations[4]);
    return out;
}

// Every thread's rounds, the results kept per thread and checked once all
// have joined (gtest assertions are not made from the worker threads).
std::vector<std::vector<RoundResults>> run_all_threads()
{
    std::vector<std::vector<RoundResults>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            for (int round = 0; round < kRounds; ++round) {
                results[static_cast<size_t>(t)].push_back(run_round(t));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    return results;
}

struct AuditCase {
    const char *name;
    int open_fd;         // what audit_open returns
    int open_errno;      // its errno when it fails
    int send_result;     // what every second send returns, starting with the first
    int other_send;      // what the sends in between return
    int expected;        // result of every audited operation
    bool records;        // a record is sent for every audited operation
};

void PrintTo(const AuditCase &c, std::ostream *os) { *os << c.name; }

class ConcurrentHandles : public ::testing::TestWithParam<AuditCase> {
protected:
    void SetUp() override
    {
        sysroot::clear_config();
        // Real modules on every chain: the token module asks through the
        // conversation, the scripted one reads the user and keeps data.
        sysroot::write_file(std::string(PAM_CONFIG_D) + "/" + kService,
                            std::string("auth required pam_tokens.so password=") + kPassword +
                                "\n"
                                "auth required pam_script.so name=a get_user\n"
                                "account required pam_script.so name=b\n"
                                "session required pam_script.so name=c\n"
                                "session optional pam_script.so default=ignore\n");
        auditdbl::reset();
    }
    void TearDown() override
    {
        auditdbl::reset();
        sysroot::clear_config();
    }
};

TEST_P(ConcurrentHandles, TransactionsOnEightThreadsKeepTheirOwnResults)
{
    const AuditCase &c = GetParam();
    auditdbl::script_open(c.open_fd, c.open_errno);
    auditdbl::script_sends(c.send_result, c.other_send);

    auto results = run_all_threads();

    for (int t = 0; t < kThreads; ++t) {
        const auto &rounds = results[static_cast<size_t>(t)];
        ASSERT_EQ(rounds.size(), static_cast<size_t>(kRounds));
        for (int round = 0; round < kRounds; ++round) {
            const RoundResults &r = rounds[static_cast<size_t>(round)];
            ASSERT_EQ(r.start, PAM_SUCCESS) << "thread " << t << " round " << round;
            for (int op = 0; op < kAuditedPerRound; ++op) {
                EXPECT_EQ(r.operations[op], c.expected)
                    << "thread " << t << " round " << round << " operation " << op;
            }
            EXPECT_EQ(r.end, PAM_SUCCESS);
        }
    }
    // Every audit call was counted: none lost to a concurrent one. A handle
    // that never got a record written tries once more when it ends.
    int handles = kThreads * kRounds;
    int operations = handles * kAuditedPerRound;
    EXPECT_EQ(auditdbl::opens(), c.open_fd >= 0 ? operations : operations + handles);
    EXPECT_EQ(auditdbl::closes(), c.open_fd >= 0 ? operations : 0);
    if (c.records) {
        EXPECT_EQ(auditdbl::records().size(), 256U);  // the double keeps the first 256
    }
}

INSTANTIATE_TEST_SUITE_P(
    Audit, ConcurrentHandles,
    // Failing sends alternate between two errors, so that the last logged
    // error keeps changing while the threads run.
    ::testing::Values(
        AuditCase{"Working", 42, 0, 1, 1, PAM_SUCCESS, true},
        AuditCase{"SendFails", 42, 0, -ECONNREFUSED, -ENOBUFS, PAM_SYSTEM_ERR, true},
        AuditCase{"OpenFails", -1, EACCES, 1, 1, PAM_SYSTEM_ERR, false},
        AuditCase{"KernelWithoutAudit", -1, EPROTONOSUPPORT, 1, 1, PAM_SUCCESS, false}),
    [](const ::testing::TestParamInfo<AuditCase> &param) { return std::string(param.param.name); });

}  // namespace
