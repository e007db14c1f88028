// Kernel audit records: one user-account record per dispatched operation,
// one closing record for a handle that never wrote any, and the records
// modules send themselves.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "log/pam_audit_kernel.h"
#include "log/pam_audit_lock.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "log/pam_audit.h"
#include "record/pam_null_handle.h"
#include "record/pam_operations.h"

namespace {

// The error number of the last send failure that was logged. Process-wide
// on purpose: a broken audit socket is reported once, not once per handle.
// Handles on different threads read and write it, hence atomic.
std::atomic<int> audit_last_errno{-1};

// The choice _pam_audit_at_end passes for a handle that wrote no record.
constexpr int CHOICE_END_WITHOUT_RECORD = -2;

// Bit of audit_state set once a record has been attempted for the handle.
constexpr int AUDIT_RECORD_ATTEMPTED = 1;

struct audit_operation {
    const char *word;
    int type;
    bool known;
};

int setcred_record_type(int flags)
{
    if ((flags & PAM_ESTABLISH_CRED) != 0) {
        return RECORD_CRED_ACQ;
    }
    if ((flags & (PAM_REINITIALIZE_CRED | PAM_REFRESH_CRED)) != 0) {
        return RECORD_CRED_REFR;
    }
    if ((flags & PAM_DELETE_CRED) != 0) {
        return RECORD_CRED_DISP;
    }
    return RECORD_USER_ERR;
}

audit_operation operation_of(int choice, int flags)
{
    if (choice == CHOICE_END_WITHOUT_RECORD) {
        return {"bad_ident", RECORD_USER_ERR, true};
    }
    const stack_operation *op = operation_for_choice(choice);
    if (op == nullptr) {
        return {"UNKNOWN", RECORD_USER_ERR, false};
    }
    int type = choice == CHOICE_SETCRED ? setcred_record_type(flags) : op->audit_type;
    return {op->audit_text, type, true};
}

bool kernel_lacks_audit(int error)
{
    return error == EINVAL || error == EPROTONOSUPPORT || error == EAFNOSUPPORT;
}

// Opens the audit socket. On failure returns -1 and stores in *answer what
// the caller returns instead: its own result when the kernel has no audit
// support, PAM_SYSTEM_ERR for any other failure.
int open_audit(const pam_handle_t *pamh, int retval, int *answer)
{
    int fd;
    int error;
    {
        audit_call_lock lock;
        fd = audit_open();
        error = errno;
    }
    errno = error;
    if (fd >= 0) {
        return fd;
    }
    if (kernel_lacks_audit(errno)) {
        *answer = retval;
    } else {
        pam_syslog(pamh, LOG_CRIT, "audit_open() failed: %m");
        *answer = PAM_SYSTEM_ERR;
    }
    return -1;
}

int send_record(int fd, int type, const char *operation, const char *account,
                const pam_handle_t *pamh, int success)
{
    audit_call_lock lock;
    return audit_log_acct_message(fd, type, nullptr, operation, account, UINT_MAX, pamh->rhost,
                                  nullptr, pamh->tty, success);
}

void close_audit(int fd)
{
    audit_call_lock lock;
    audit_close(fd);
}

// Room for the record's operation text on the stack; a longer one (a long
// list of grantors) is allocated.
constexpr size_t kOperationRoom = 256;

constexpr char kPrefix[] = "PAM:";
constexpr char kGrantors[] = " grantors=";

// A record's operation text, built by appending: on the stack while it
// fits, then in an allocation that at least doubles, so that text of any
// length costs one pass over its parts.
class OperationText {
public:
    // The room is not cleared: only what was appended is ever read.
    OperationText() { room_[0] = '\0'; }
    ~OperationText() { std::free(allocated_); }
    OperationText(const OperationText &) = delete;
    OperationText &operator=(const OperationText &) = delete;

    // False (text unchanged) when out of memory.
    bool append(const char *part, size_t length)
    {
        if (length_ + length + 1 > capacity_ && !grow(length_ + length + 1)) {
            return false;
        }
        std::memcpy(text_ + length_, part, length);
        length_ += length;
        text_[length_] = '\0';
        return true;
    }
    template <size_t N>
    bool append(const char (&literal)[N])
    {
        return append(literal, N - 1);
    }
    size_t length() const { return length_; }
    void cut(size_t length)
    {
        length_ = length;
        text_[length_] = '\0';
    }
    const char *text() const { return text_; }

private:
    bool grow(size_t needed)
    {
        size_t capacity = capacity_ * 2 > needed ? capacity_ * 2 : needed;
        auto *grown = static_cast<char *>(std::malloc(capacity));
        if (grown == nullptr) {
            return false;
        }
        std::memcpy(grown, text_, length_ + 1);
        std::free(allocated_);
        allocated_ = text_ = grown;
        capacity_ = capacity;
        return true;
    }

    char room_[kOperationRoom];
    char *text_ = room_;
    char *allocated_ = nullptr;
    size_t capacity_ = sizeof room_;
    size_t length_ = 0;
};

// "PAM:<message>" (a module may pass no message: formatting printed one
// for it).
bool append_message(OperationText &text, const char *message)
{
    if (message == nullptr) {
        message = "(null)";
    }
    return text.append(kPrefix) && text.append(message, std::strlen(message));
}

// Appends the names of the granting handlers, in chain order, joined with
// commas; false when out of memory. Nothing is appended when none granted.
bool append_grantors(OperationText &text, const struct handler *chain)
{
    const size_t start = text.length();
    for (const struct handler *h = chain; h != nullptr; h = h->next) {
        // A handler whose name could not be made never runs; leave it out.
        if (h->grantor == 0 || h->mod_name == nullptr) {
            continue;
        }
        if (text.length() != start && !text.append(",", 1)) {
            return false;
        }
        if (!text.append(h->mod_name, std::strlen(h->mod_name))) {
            return false;
        }
    }
    return true;
}

// Sends one operation record (null `operation`: it could not be built) and
// reports a failed send once per error number.
int send_operation(pam_handle_t *pamh, int audit_fd, int type, const char *operation, int retval)
{
    int sent;
    if (operation == nullptr) {
        sent = -ENOMEM;
    } else {
        const char *account =
            (retval == PAM_USER_UNKNOWN || pamh->user == nullptr) ? "?" : pamh->user;
        sent = send_record(audit_fd, type, operation, account, pamh, retval == PAM_SUCCESS ? 1 : 0);
    }

    pamh->audit_state |= AUDIT_RECORD_ATTEMPTED;

    if (sent == -1) {
        // libaudit's own "nothing to report" answer.
        return 0;
    }
    if (sent < 0) {
        errno = -sent;
        // Only the thread that changes the value logs it.
        if (audit_last_errno.exchange(errno) != errno) {
            pam_syslog(pamh, LOG_CRIT, "audit_log_acct_message() failed: %m");
        }
    }
    return sent;
}

}  // namespace

int _pam_auditlog(pam_handle_t *pamh, int choice, int retval, int flags, struct handler *h)
{
    int answer = retval;
    int fd = open_audit(pamh, retval, &answer);
    if (fd < 0) {
        return answer;
    }

    audit_operation op = operation_of(choice, flags);
    if (!op.known) {
        pam_syslog(pamh, LOG_CRIT, "_pam_auditlog() should never get here");
        retval = PAM_SYSTEM_ERR;
    }

    // "?" when nothing granted, so every operation record has a grantors part.
    OperationText text;
    bool built = append_message(text, op.word) && text.append(kGrantors);
    const size_t before_grantors = text.length();
    if (built && retval == PAM_SUCCESS && !append_grantors(text, h)) {
        // A fixed message (log readers match it), not the name of a function here.
        pam_syslog(pamh, LOG_CRIT, "_pam_list_grantors() failed: %m");
        retval = PAM_SYSTEM_ERR;
        text.cut(before_grantors);
    }
    if (built && text.length() == before_grantors) {
        built = text.append("?");
    }
    int sent = send_operation(pamh, fd, op.type, built ? text.text() : nullptr, retval);
    close_audit(fd);
    return sent < 0 ? PAM_SYSTEM_ERR : retval;
}

int _pam_audit_send(pam_handle_t *pamh, int audit_fd, int type, const char *message,
                    const char *grantors, int retval)
{
    OperationText text;
    bool built = append_message(text, message);
    if (built && grantors != nullptr) {
        built = text.append(kGrantors) && text.append(grantors, std::strlen(grantors));
    }
    return send_operation(pamh, audit_fd, type, built ? text.text() : nullptr, retval);
}

int _pam_audit_at_end(pam_handle_t *pamh)
{
    if (pamh != nullptr && (pamh->audit_state & AUDIT_RECORD_ATTEMPTED) == 0) {
        _pam_auditlog(pamh, CHOICE_END_WITHOUT_RECORD, PAM_USER_UNKNOWN, 0, nullptr);
    }
    return PAM_SUCCESS;
}

int pam_audit_message(pam_handle_t *pamh, int type, const char *message, int retval)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_audit_message");
        return PAM_SYSTEM_ERR;
    }
    int answer = retval;
    int fd = open_audit(pamh, retval, &answer);
    if (fd < 0) {
        return answer;
    }
    int sent = _pam_audit_send(pamh, fd, type, message, nullptr, retval);
    close_audit(fd);
    return sent < 0 ? PAM_SYSTEM_ERR : PAM_SUCCESS;
}
