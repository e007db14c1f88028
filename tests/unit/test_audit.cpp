// Audit records through the libaudit double: record types, the operation
// text with its grantors, the account and result fields, kernels without
// audit support, failures and how often they are logged.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "audit_double.h"
#include "log_capture.h"
#include "scripted_stack.h"

using namespace stackfix;

namespace {

// Captured priorities include the facility, so the expected value combines both.
constexpr int kCrit = LOG_AUTHPRIV | LOG_CRIT;

// Priority of the first logged line containing `fragment`, -1 when none.
int priority_of(const std::string &fragment)
{
    for (const auto &line : logcap::lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return line.priority;
        }
    }
    return -1;
}

std::string message_of(int error)
{
    // Returned as a string because strerror may reuse its buffer on the next call, and one test
    // holds two messages at once.
    return std::strerror(error);
}

// After the reset, opens succeed with descriptor 42 and sends succeed. The library's memory of the
// last logged send error is not covered by it, so a test that counts log lines must set that up
// itself.
class AuditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auditdbl::reset();
        logcap::clear();
    }
};

struct TypeCase {
    int choice;
    int flags;
    int type;
    const char *word;
};

// Takes the resets from the fixture and the case from the parameter interface, which allows the
// same fixture to serve the plain tests too.
class AuditRecordType : public AuditTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(AuditRecordType, FollowsChoiceAndSetcredFlags)
{
    const TypeCase &c = GetParam();
    TestHandle h(kWalkable);
    // The failing result must come back unchanged: a record that was sent leaves the operation's
    // outcome alone. The chain is null, hence the "?" in the expected text.
    EXPECT_EQ(_pam_auditlog(h.get(), c.choice, PAM_AUTH_ERR, c.flags, nullptr), PAM_AUTH_ERR);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, c.type);
    EXPECT_EQ(records[0].op, std::string("PAM:") + c.word + " grantors=?");
}

// The combined flags fix the precedence: establish beats delete (1103), and refresh beats delete
// (1110). PAM_SILENT names no credential action, so setcred falls back to 1109.
INSTANTIATE_TEST_SUITE_P(
    Choices, AuditRecordType,
    ::testing::Values(TypeCase{CHOICE_AUTHENTICATE, 0, 1100, "authentication"},
                      TypeCase{CHOICE_SETCRED, PAM_ESTABLISH_CRED, 1103, "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_REINITIALIZE_CRED, 1110, "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_REFRESH_CRED, 1110, "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_DELETE_CRED, 1104, "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_ESTABLISH_CRED | PAM_DELETE_CRED, 1103,
                               "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_DELETE_CRED | PAM_REFRESH_CRED, 1110,
                               "setcred"},
                      TypeCase{CHOICE_SETCRED, PAM_SILENT, 1109, "setcred"},
                      TypeCase{CHOICE_ACCT_MGMT, 0, 1101, "accounting"},
                      TypeCase{CHOICE_OPEN_SESSION, 0, 1105, "session_open"},
                      TypeCase{CHOICE_CLOSE_SESSION, 0, 1106, "session_close"},
                      TypeCase{CHOICE_CHAUTHTOK, 0, 1108, "chauthtok"}));

TEST_F(AuditTest, RecordCarriesHandleItemsAndFixedFields)
{
    TestHandle h(kWalkable);
    h->user = strdup("alice");
    h->rhost = strdup("far.example");
    h->tty = strdup("pts/3");
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_AUTH_ERR, 0, nullptr), PAM_AUTH_ERR);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    const auto &r = records[0];
    EXPECT_EQ(r.fd, 42);
    EXPECT_EQ(r.acct, "alice");
    EXPECT_EQ(r.host, "far.example");
    EXPECT_EQ(r.tty, "pts/3");
    EXPECT_EQ(r.id, UINT_MAX);
    // The result field is a success flag, not a PAM code: PAM_AUTH_ERR is recorded as 0, while
    // PAM_SUCCESS, itself 0, is recorded as 1.
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.pgname_null);
    EXPECT_TRUE(r.addr_null);
    // Each record opens and closes its own audit descriptor instead of keeping one on the handle.
    EXPECT_EQ(auditdbl::opens(), 1);
    EXPECT_EQ(auditdbl::closes(), 1);
    // Bit 0 remembers that this handle has had its record; _pam_audit_at_end relies on it to
    // decide whether to write one.
    EXPECT_EQ(h->audit_state & 1, 1);
}

TEST_F(AuditTest, AccountIsQuestionMarkForUnknownUserOrNoUser)
{
    TestHandle h(kWalkable);
    h->user = strdup("alice");
    // A user name is set, yet the result says that it is unknown, so the record must not carry it
    // as an account.
    _pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_USER_UNKNOWN, 0, nullptr);
    // The pointer is cleared after the free because the next record reads it again, and a null
    // user is the second way to reach "?".
    std::free(h->user);
    h->user = nullptr;
    _pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].acct, "?");
    EXPECT_EQ(records[1].acct, "?");
    EXPECT_EQ(records[1].result, 1);
    EXPECT_EQ(records[0].host, "(null)");
}

TEST_F(AuditTest, GrantorsAreListedInChainOrderOnSuccessOnly)
{
    Stack stack({mod("alpha", required, PAM_SUCCESS), mod("beta", optional, PAM_AUTH_ERR),
                 mod("gamma", required, PAM_SUCCESS)});
    handler *chain = stack.auth();
    // Nothing runs the stack here, so the marks that a dispatch would leave are set by hand, on
    // alpha and gamma but not on beta.
    chain->grantor = 1;
    chain->next->next->grantor = 1;
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, chain), PAM_SUCCESS);
    // The marks are still in place, so it is the failing result alone that turns the list into
    // "?".
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_AUTH_ERR, 0, chain), PAM_AUTH_ERR);
    chain->grantor = 0;
    chain->next->next->grantor = 0;
    // The opposite case: the result is success but no module is marked, which also gives "?"
    // instead of an empty list.
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, chain), PAM_SUCCESS);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].op, "PAM:authentication grantors=alpha,gamma");
    EXPECT_EQ(records[1].op, "PAM:authentication grantors=?");
    EXPECT_EQ(records[2].op, "PAM:authentication grantors=?");
}

TEST_F(AuditTest, KernelWithoutAuditSupportPassesResultThrough)
{
    // These three errors from audit_open mean that the kernel has no audit support. Success and
    // failure must both pass through, so a system without audit behaves as if the library never
    // tried.
    for (int error : {EINVAL, EPROTONOSUPPORT, EAFNOSUPPORT}) {
        for (int result : {PAM_SUCCESS, PAM_AUTH_ERR}) {
            auditdbl::script_open(-1, error);
            TestHandle h(kWalkable);
            EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, result, 0, nullptr), result);
            EXPECT_EQ(pam_audit_message(h.get(), 1100, "text", result), result);
            EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
            // The bit stays clear, unlike after a failed send, because no record was attempted.
            EXPECT_EQ(h->audit_state, 0) << "nothing was attempted";
        }
    }
    EXPECT_TRUE(auditdbl::records().empty());
    EXPECT_EQ(auditdbl::closes(), 0);
    EXPECT_EQ(logcap::count(), 0U) << logcap::dump();
}

TEST_F(AuditTest, OtherOpenFailureIsLoggedAndFailsTheOperation)
{
    // EACCES is not among the errors that mean missing support, so the operation fails with
    // PAM_SYSTEM_ERR although its own result was success.
    auditdbl::script_open(-1, EACCES);
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr),
              PAM_SYSTEM_ERR);
    EXPECT_EQ(pam_audit_message(h.get(), 1100, "text", PAM_SUCCESS), PAM_SYSTEM_ERR);
    EXPECT_TRUE(auditdbl::records().empty());
    EXPECT_EQ(priority_of("audit_open() failed: " + message_of(EACCES)), kCrit)
        << logcap::dump();
}

TEST_F(AuditTest, SendAnsweringMinusOneCountsAsSent)
{
    // On Linux -1 is also -EPERM. It must neither fail the operation nor reach the log.
    auditdbl::script_send(-1);
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr), PAM_SUCCESS);
    // The return value tells how the sending went, not the result passed in, so PAM_AUTH_ERR goes
    // in and PAM_SUCCESS comes out. Only without kernel audit support is the given result handed
    // back.
    EXPECT_EQ(pam_audit_message(h.get(), 1100, "text", PAM_AUTH_ERR), PAM_SUCCESS);
    EXPECT_EQ(logcap::count(), 0U) << logcap::dump();
}

TEST_F(AuditTest, SendFailureIsLoggedOncePerErrorNumber)
{
    TestHandle h(kWalkable);
    // The last logged error is process-wide: start from a known one.
    auditdbl::script_send(-EIO);
    // Whether this call logs depends on what ran before in the process, so the captured lines are
    // dropped right after it. From here the remembered error is EIO.
    _pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr);
    logcap::clear();

    // EBADF differs from the remembered EIO, so the first failure is logged; the repeat with
    // another choice stays silent but still fails.
    auditdbl::script_send(-EBADF);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr),
              PAM_SYSTEM_ERR);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_SETCRED, PAM_AUTH_ERR, 2, nullptr), PAM_SYSTEM_ERR);
    // A second handle shows that the memory belongs to the process: the same error on it adds no
    // line.
    TestHandle other(kWalkable);
    EXPECT_EQ(pam_audit_message(other.get(), 1100, "text", PAM_SUCCESS), PAM_SYSTEM_ERR);
    // Only the latest error number is remembered. EBADF has displaced EIO, so EIO is logged once
    // more, which gives one line for each error in the counts below.
    auditdbl::script_send(-EIO);
    EXPECT_EQ(_pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr),
              PAM_SYSTEM_ERR);

    const std::string badf = "audit_log_acct_message() failed: " + message_of(EBADF);
    const std::string io = "audit_log_acct_message() failed: " + message_of(EIO);
    int badf_lines = 0;
    int io_lines = 0;
    for (const auto &line : logcap::lines()) {
        badf_lines += line.text.find(badf) != std::string::npos ? 1 : 0;
        io_lines += line.text.find(io) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(badf_lines, 1) << logcap::dump();
    EXPECT_EQ(io_lines, 1) << logcap::dump();
    EXPECT_EQ(priority_of(badf), kCrit);
    EXPECT_EQ(other->audit_state & 1, 1) << "a failed send still counts as the handle's record";
}

TEST_F(AuditTest, UnknownChoiceWritesErrorRecordAndFails)
{
    TestHandle h(kWalkable);
    // 9 matches no known choice. The record is still sent, with result 0 although PAM_SUCCESS was
    // passed in, because the call itself has turned into a failure.
    EXPECT_EQ(_pam_auditlog(h.get(), 9, PAM_SUCCESS, 0, nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(priority_of("_pam_auditlog() should never get here"), kCrit) << logcap::dump();
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, 1109);
    EXPECT_EQ(records[0].op, "PAM:UNKNOWN grantors=?");
    EXPECT_EQ(records[0].result, 0);
}

TEST_F(AuditTest, HandleWithoutRecordWritesBadIdentAtEnd)
{
    TestHandle h(kWalkable);
    h->user = strdup("alice");
    // No operation was audited on this handle, so its end writes the record instead. The account
    // is "?" even though a user name is set.
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, 1109);
    EXPECT_EQ(records[0].op, "PAM:bad_ident grantors=?");
    EXPECT_EQ(records[0].acct, "?");
    EXPECT_EQ(records[0].result, 0);
}

TEST_F(AuditTest, HandleThatWroteARecordWritesNoneAtEnd)
{
    TestHandle h(kWalkable);
    // This record sets the handle's bit, so the end adds nothing and the count stays at one.
    _pam_auditlog(h.get(), CHOICE_AUTHENTICATE, PAM_SUCCESS, 0, nullptr);
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    EXPECT_EQ(auditdbl::records().size(), 1U);
}

TEST_F(AuditTest, EndReportsSuccessEvenWhenItsRecordFails)
{
    // Both ways to fail are tried, the send here and the open below, each on a fresh handle so
    // that a record is really attempted at the end.
    auditdbl::script_send(-EIO);
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    auditdbl::script_open(-1, EACCES);
    TestHandle other(kWalkable);
    EXPECT_EQ(_pam_audit_at_end(other.get()), PAM_SUCCESS);
}

TEST_F(AuditTest, ModuleMessageIsSentAsIsAndCountsAsTheHandlesRecord)
{
    TestHandle h(kWalkable);
    h->user = strdup("bob");
    // The text gets the "PAM:" prefix but no grantors part. The account is taken from the handle,
    // not from the message, and the result passed in shows up only in the record's result field.
    EXPECT_EQ(pam_audit_message(h.get(), 1112, "op=login acct=bob", PAM_AUTH_ERR), PAM_SUCCESS);
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, 1112);
    EXPECT_EQ(records[0].op, "PAM:op=login acct=bob");
    EXPECT_EQ(records[0].acct, "bob");
    EXPECT_EQ(records[0].result, 0);
    EXPECT_EQ(auditdbl::closes(), 1);
}

TEST_F(AuditTest, SendWithoutGrantorTextHasNoGrantorsPart)
{
    TestHandle h(kWalkable);
    // The descriptor comes from the caller, so no open is involved, and a positive return means
    // sent. Null leaves the grantors part out altogether, unlike the "?" that _pam_auditlog
    // supplies when it has nobody to name.
    EXPECT_EQ(_pam_audit_send(h.get(), 7, 1100, "word", nullptr, PAM_SUCCESS), 1);
    EXPECT_EQ(_pam_audit_send(h.get(), 7, 1100, "word", "x,y", PAM_SUCCESS), 1);
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].op, "PAM:word");
    EXPECT_EQ(records[0].fd, 7);
    EXPECT_EQ(records[1].op, "PAM:word grantors=x,y");
}

}  // namespace
