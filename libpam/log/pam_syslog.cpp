// Prefixed system-log lines for the library and its modules. This unit is
// also shipped as a stand-alone object, so it reads the handle's fields
// directly and calls nothing else of the library.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

#include <security/pam_ext.h>

#include "log/pam_errno_format.h"
#include "record/pam_handle.h"

namespace {

// Priority of the two lines that report a failed allocation here.
constexpr int kAllocFailurePriority = LOG_AUTHPRIV | LOG_ERR;

// The operation word of the prefix; unknown choices give an empty word.
const char *operation_word(int choice)
{
    switch (choice) {
    case CHOICE_AUTHENTICATE:
        return "auth";
    case CHOICE_SETCRED:
        return "setcred";
    case CHOICE_ACCT_MGMT:
        return "account";
    case CHOICE_OPEN_SESSION:
    case CHOICE_CLOSE_SESSION:
        return "session";
    case CHOICE_CHAUTHTOK:
        return "chauthtok";
    default:
        return "";
    }
}

// Owns one string made by asprintf/vasprintf; no wiping, log text is not secret.
struct FormattedText {
    char *text = nullptr;
    FormattedText() = default;
    FormattedText(const FormattedText &) = delete;
    FormattedText &operator=(const FormattedText &) = delete;
    ~FormattedText() { std::free(text); }
};

// Puts the caller's errno back when logging is over, on every path.
struct ErrnoKeeper {
    const int saved = errno;
    ErrnoKeeper() = default;
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;
    ~ErrnoKeeper() { errno = saved; }
};

// The format is the caller's, checked at the caller's call site; only "%m"
// was replaced by text whose '%' are doubled.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int format_message(char **text, const char *format, va_list args)
{
    return vasprintf(text, format, args);
}
#pragma GCC diagnostic pop

}  // namespace

void pam_vsyslog(const pam_handle_t *pamh, int priority, const char *fmt, va_list args)
{
    // Declared first so it restores errno after the texts are freed.
    const ErrnoKeeper caller_errno;

    FormattedText prefix;
    if (pamh != nullptr && pamh->module_name != nullptr) {
        const char *service = pamh->service != nullptr ? pamh->service : "<unknown>";
        if (asprintf(&prefix.text, "%s(%s:%s):", pamh->module_name, service,
                     operation_word(pamh->current_choice)) < 0) {
            prefix.text = nullptr;  // its content is undefined after a failure
            syslog(kAllocFailurePriority, "asprintf: %m");
            return;
        }
    }

    // "%m" in the caller's format names the caller's error, not ours, and is
    // expanded here: not every printf family does it.
    const ErrnoFormat format(fmt, caller_errno.saved);
    if (format.get() == nullptr) {
        syslog(kAllocFailurePriority, "vasprintf: %m");
        return;
    }
    errno = caller_errno.saved;
    FormattedText message;
    if (format_message(&message.text, format.get(), args) < 0) {
        message.text = nullptr;
        syslog(kAllocFailurePriority, "vasprintf: %m");
        return;
    }

    errno = caller_errno.saved;
    // The message goes in as an argument, so a '%' it holds is logged as is.
    syslog(priority | LOG_AUTHPRIV, "%s %s", prefix.text != nullptr ? prefix.text : "pam",
           message.text);
}

void pam_syslog(const pam_handle_t *pamh, int priority, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    pam_vsyslog(pamh, priority, fmt, args);
    va_end(args);
}
