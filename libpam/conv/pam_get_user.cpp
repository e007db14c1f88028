// The user name, asked through the application's conversation when unset,
// with resumption after PAM_CONV_AGAIN.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"
#include "util/pam_wiped_string.h"

namespace {

constexpr const char *kDefaultPrompt = "login:";

const char *choose_prompt(const pam_handle_t *pamh, const char *prompt)
{
    if (prompt != nullptr) {
        return prompt;
    }
    return pamh->user_prompt != nullptr ? pamh->user_prompt : kDefaultPrompt;
}

// Leaves the stopped state when this call resumes it with the same prompt;
// PAM_ABORT (state unchanged) when it cannot be resumed.
int resume_stopped_request(pam_handle_t *pamh, const char *prompt)
{
    struct saved_walk_state &rs = pamh->resume_state;
    if (rs.prompt == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_user: failed to resume with prompt");
        return PAM_ABORT;
    }
    if (std::strcmp(rs.prompt, prompt) != 0) {
        pam_syslog(pamh, LOG_ERR, "pam_get_user: resumed with different prompt");
        return PAM_ABORT;
    }
    rs.want_user = 0;
    _pam_wipe_free(rs.prompt);
    return PAM_SUCCESS;
}

// Folds the conversation's answer into the user item and the resumption
// state; returns the result of pam_get_user. `prompt` is the call's own
// copy: a waiting request keeps it as the saved prompt.
int take_answer(pam_handle_t *pamh, int conv_result, const struct pam_response *response,
                wiped_string &prompt)
{
    struct saved_walk_state &rs = pamh->resume_state;
    switch (conv_result) {
    case PAM_SUCCESS: {
        if (response == nullptr || response->resp == nullptr) {
            rs.fail_user = PAM_CONV_ERR;
            return PAM_CONV_ERR;
        }
        char *user = _pam_strdup(response->resp);
        if (user == nullptr) {
            return PAM_BUF_ERR;
        }
        _pam_wipe_free(pamh->user);
        pamh->user = user;
        rs.fail_user = 0;
        return PAM_SUCCESS;
    }
    case PAM_BUF_ERR:
    case PAM_CONV_ERR:
        rs.fail_user = conv_result;
        return conv_result;
    case PAM_CONV_AGAIN:
        rs.want_user = 1;
        _pam_wipe_free(rs.prompt);
        // The call's own copy becomes the saved prompt.
        rs.prompt = prompt.text;
        prompt.text = nullptr;
        return PAM_CONV_AGAIN;
    default:
        rs.fail_user = PAM_CONV_ERR;
        return PAM_CONV_ERR;
    }
}

// The response array belongs to us now: the answer is a secret.
void release_responses(pam_handle_t *pamh, struct pam_response *responses, int result)
{
    if (responses == nullptr) {
        return;
    }
    if (result != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_WARNING, "unexpected response from failed conversation function");
    }
    _pam_wipe_free(responses[0].resp);
    std::free(responses);
}

}  // namespace

int pam_get_user(pam_handle_t *pamh, const char **user, const char *prompt)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_get_user");
        return PAM_SYSTEM_ERR;
    }
    if (user == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_user: nowhere to record username");
        return PAM_SYSTEM_ERR;
    }
    *user = nullptr;
    if (pamh->conv == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_user: no conv element in pamh");
        return PAM_SYSTEM_ERR;
    }
    // A set user needs no conversation: applications without one (a
    // record whose function is null) still get the user they set.
    if (pamh->user != nullptr) {
        *user = pamh->user;
        return PAM_SUCCESS;
    }
    if (pamh->resume_state.fail_user != 0) {
        return pamh->resume_state.fail_user;
    }
    // Asking through a null function would crash.
    if (pamh->conv->conv == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_user: no conv element in pamh");
        return PAM_SYSTEM_ERR;
    }
    // The conversation may replace PAM_USER_PROMPT (freeing the text a
    // pointer would still see): every later use reads this private copy.
    wiped_string use_prompt;
    use_prompt.text = _pam_strdup(choose_prompt(pamh, prompt));
    if (use_prompt.text == nullptr) {
        return PAM_BUF_ERR;
    }
    if (pamh->resume_state.want_user != 0) {
        if (int rc = resume_stopped_request(pamh, use_prompt.text); rc != PAM_SUCCESS) {
            return rc;
        }
    }

    struct pam_message message = {PAM_PROMPT_ECHO_ON, use_prompt.text};
    const struct pam_message *messages[1] = {&message};
    struct pam_response *responses = nullptr;
    int conv_result = pamh->conv->conv(1, messages, &responses, pamh->conv->appdata_ptr);

    int result = take_answer(pamh, conv_result, responses, use_prompt);
    if (result == PAM_SUCCESS || result == PAM_BUF_ERR) {
        *user = pamh->user;
    }
    release_responses(pamh, responses, result);
    return result;
}
