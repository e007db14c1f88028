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

#include "pam_audit_kernel.h"
#include "pam_audit_lock.h"
#include <cstdio>
#include <security/pam_modules.h>

#include "pam_handle.h"
#include "pam_audit.h"
#include "pam_null_handle.h"
#include "pam_operations.h"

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
    const pam_operation *op = pam_operation_of(choice);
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

// Joins the names of the granting handlers, in chain order, with commas,
// into `room` when it fits, else into an exact allocation that `*allocated`
// then owns. Returns PAM_SUCCESS with *list null when nothing granted,
// PAM_BUF_ERR when the text cannot be allocated.
int list_grantors(const struct handler *chain, char (&room)[kOperationRoom], char **list,
                  char **allocated)
{
    *list = nullptr;
    size_t size = 0;
    for (const struct handler *h = chain; h != nullptr; h = h->next) {
        // A handler whose name could not be made never runs; leave it out.
        if (h->grantor != 0 && h->mod_name != nullptr) {
            size += std::strlen(h->mod_name) + 1;
        }
    }
    if (size == 0) {
        return PAM_SUCCESS;
    }
    char *text = room;
    if (size > sizeof room) {
        text = static_cast<char *>(std::malloc(size));
        if (text == nullptr) {
            return PAM_BUF_ERR;
        }
        *allocated = text;
    }
    char *end = text;
    for (const struct handler *h = chain; h != nullptr; h = h->next) {
        if (h->grantor != 0 && h->mod_name != nullptr) {
            if (end != text) {
                *end++ = ',';
            }
            size_t len = std::strlen(h->mod_name);
            std::memcpy(end, h->mod_name, len);
            end += len;
        }
    }
    *end = '\0';
    *list = text;
    return PAM_SUCCESS;
}

// "PAM:<message>[ grantors=<list>]" into `room` when it fits, else into an
// exact allocation that `*allocated` then owns; null when out of memory.
// Every operation builds one, so the common case allocates nothing.
char *operation_text(const char *message, const char *grantors, char (&room)[kOperationRoom],
                     char **allocated)
{
    static constexpr char kPrefix[] = "PAM:";
    static constexpr char kGrantors[] = " grantors=";
    if (message == nullptr) {
        // What formatting printed for a missing text; a module may pass none.
        message = "(null)";
    }
    const size_t message_length = std::strlen(message);
    const size_t grantors_length = grantors != nullptr ? std::strlen(grantors) : 0;
    const size_t size = sizeof kPrefix - 1 + message_length +
                        (grantors != nullptr ? sizeof kGrantors - 1 + grantors_length : 0) + 1;
    char *text = room;
    if (size > sizeof room) {
        text = static_cast<char *>(std::malloc(size));
        if (text == nullptr) {
            return nullptr;
        }
        *allocated = text;
    }
    char *end = text;
    std::memcpy(end, kPrefix, sizeof kPrefix - 1);
    end += sizeof kPrefix - 1;
    std::memcpy(end, message, message_length);
    end += message_length;
    if (grantors != nullptr) {
        std::memcpy(end, kGrantors, sizeof kGrantors - 1);
        end += sizeof kGrantors - 1;
        std::memcpy(end, grantors, grantors_length);
        end += grantors_length;
    }
    *end = '\0';
    return text;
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

    char room[kOperationRoom];
    char *allocated = nullptr;
    char *grantors = nullptr;
    if (retval == PAM_SUCCESS && list_grantors(h, room, &grantors, &allocated) != PAM_SUCCESS) {
        // A fixed message (log readers match it), not the name of a function here.
        pam_syslog(pamh, LOG_CRIT, "_pam_list_grantors() failed: %m");
        retval = PAM_SYSTEM_ERR;
    }

    // "?" when nothing granted, so every operation record has a grantors part.
    int sent = _pam_audit_send(pamh, fd, op.type, op.word, grantors != nullptr ? grantors : "?",
                               retval);
    std::free(allocated);
    close_audit(fd);
    return sent < 0 ? PAM_SYSTEM_ERR : retval;
}

int _pam_audit_send(pam_handle_t *pamh, int audit_fd, int type, const char *message,
                    const char *grantors, int retval)
{
    int sent;
    char room[kOperationRoom];
    char *allocated = nullptr;
    const char *operation = operation_text(message, grantors, room, &allocated);
    if (operation == nullptr) {
        sent = -ENOMEM;
    } else {
        const char *account =
            (retval == PAM_USER_UNKNOWN || pamh->user == nullptr) ? "?" : pamh->user;
        sent = send_record(audit_fd, type, operation, account, pamh, retval == PAM_SUCCESS ? 1 : 0);
        std::free(allocated);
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
