// Prompts for modules: one formatted message through the handle's
// conversation, the answer handed to the caller.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "util/pam_wipe.h"
#include "util/pam_wiped_string.h"

namespace {

// Styles whose whole point is the answer: an empty one is a broken
// conversation, and a caller with nowhere to put it has a bug.
bool answer_needed(int style)
{
    return style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON;
}

// A one-message call is answered by an array of exactly one response;
// reading past its first entry would read past the block.
void release_reply(pam_response *&reply)
{
    if (reply != nullptr) {
        _pam_wipe_free(reply[0].resp);
        std::free(reply);
        reply = nullptr;
    }
}

// The conversation's own memory shortage and its request to wait pass
// through (a module can end its call incomplete and ask again); any other
// failure is a conversation error.
int conversation_failure(int code)
{
    return code == PAM_BUF_ERR || code == PAM_CONV_AGAIN ? code : PAM_CONV_ERR;
}

int send_message(pam_handle_t *pamh, int style, const char *text, char **response,
                 const char *function)
{
    const pam_message message{style, text};
    const pam_message *messages[1] = {&message};
    pam_response *reply = nullptr;
    int code = pamh->conv->conv(1, messages, &reply, pamh->conv->appdata_ptr);
    if (code != PAM_SUCCESS) {
        if (reply != nullptr) {
            pam_syslog(pamh, LOG_WARNING,
                       "%s: unexpected response from failed conversation function", function);
        }
        release_reply(reply);
        return conversation_failure(code);
    }
    if (answer_needed(style) && (reply == nullptr || reply[0].resp == nullptr)) {
        pam_syslog(pamh, LOG_ERR, "%s: conversation returned no response", function);
        release_reply(reply);
        return PAM_CONV_ERR;
    }
    if (response != nullptr && reply != nullptr) {
        // Ownership of the answer moves to the caller: no second copy of
        // what may be a typed secret.
        *response = reply[0].resp;
        reply[0].resp = nullptr;
    }
    release_reply(reply);
    return PAM_SUCCESS;
}

// The whole of every prompt function; `function` names the caller in log
// lines, the null-handle line included.
__attribute__((format(printf, 5, 0))) int format_and_send(pam_handle_t *pamh, int style,
                                                          char **response,
                                                          const char *function,
                                                          const char *fmt, va_list args)
{
    if (pamh == nullptr) {
        _pam_null_handle(function);
        return PAM_SYSTEM_ERR;
    }
    if (response != nullptr) {
        *response = nullptr;
    }
    if (pamh->conv == nullptr || pamh->conv->conv == nullptr) {
        pam_syslog(pamh, LOG_ERR, "%s: no conversation function", function);
        return PAM_SYSTEM_ERR;
    }
    if (response == nullptr && answer_needed(style)) {
        pam_syslog(pamh, LOG_ERR, "%s: nowhere to place the response", function);
        return PAM_SYSTEM_ERR;
    }
    if (fmt == nullptr) {
        pam_syslog(pamh, LOG_ERR, "%s: no message", function);
        return PAM_SYSTEM_ERR;
    }
    wiped_string message;
    if (vasprintf(&message.text, fmt, args) < 0) {
        message.text = nullptr;  // its content is unspecified after a failure
        pam_syslog(pamh, LOG_CRIT, "%s: no memory for the message", function);
        return PAM_BUF_ERR;
    }
    size_t length = std::strlen(message.text);
    if (length == 0) {
        pam_syslog(pamh, LOG_ERR, "%s: empty message refused", function);
        return PAM_SYSTEM_ERR;
    }
    // The message with its terminating zero must fit a conversation's
    // buffer of PAM_MAX_MSG_SIZE bytes.
    if (length >= PAM_MAX_MSG_SIZE) {
        pam_syslog(pamh, LOG_ERR, "%s: message of %zu bytes refused, the limit is %d", function,
                   length, PAM_MAX_MSG_SIZE - 1);
        return PAM_SYSTEM_ERR;
    }
    return send_message(pamh, style, message.text, response, function);
}

}  // namespace

int pam_vprompt(pam_handle_t *pamh, int style, char **response, const char *fmt, va_list args)
{
    return format_and_send(pamh, style, response, "pam_vprompt", fmt, args);
}

int pam_prompt(pam_handle_t *pamh, int style, char **response, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = format_and_send(pamh, style, response, "pam_prompt", fmt, args);
    va_end(args);
    return result;
}

int pam_info(pam_handle_t *pamh, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = format_and_send(pamh, PAM_TEXT_INFO, nullptr, "pam_info", fmt, args);
    va_end(args);
    return result;
}

int pam_error(pam_handle_t *pamh, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = format_and_send(pamh, PAM_ERROR_MSG, nullptr, "pam_error", fmt, args);
    va_end(args);
    return result;
}
