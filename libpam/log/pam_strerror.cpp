// The message of each result code. Below the configuration reader and
// everything else that logs one, so they reach it downwards.
#include <security/pam_modules.h>

namespace {

constexpr const char *kMessages[PAM_RESULT_COUNT] = {
    "Success",
    "Failed to load module",
    "Symbol not found",
    "Error in service module",
    "System error",
    "Memory buffer error",
    "Permission denied",
    "Authentication failure",
    "Insufficient credentials to access authentication data",
    "Authentication service cannot retrieve authentication info",
    "User not known to the underlying authentication module",
    "Have exhausted maximum number of retries for service",
    "Authentication token is no longer valid; new one required",
    "User account has expired",
    "Cannot make/remove an entry for the specified session",
    "Authentication service cannot retrieve user credentials",
    "User credentials expired",
    "Failure setting user credentials",
    "No module specific data is present",
    "Conversation error",
    "Authentication token manipulation error",
    "Authentication information cannot be recovered",
    "Authentication token lock busy",
    "Authentication token aging disabled",
    "Failed preliminary check by password service",
    "The return value should be ignored by PAM dispatch",
    "Critical error - immediate abort",
    "Authentication token expired",
    "Module is unknown",
    "Bad item passed to pam_*_item()",
    "Conversation is waiting for event",
    "Application needs to call libpam again",
};

}  // namespace

const char *pam_strerror(pam_handle_t *, int errnum)
{
    // Compared unsigned, so negative codes land outside the table too.
    auto code = static_cast<unsigned int>(errnum);
    if (code < PAM_RESULT_COUNT) {
        return kMessages[code];
    }
    return "Unknown PAM error";
}
