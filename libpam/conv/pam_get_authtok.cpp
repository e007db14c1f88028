// Token retrieval for modules: the stored token, else one typed through
// the conversation and stored, honouring the options that modules
// conventionally accept in their argument vector.
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"
#include "util/pam_strdup.h"
#include "util/pam_wiped_string.h"

namespace {

constexpr const char *kCurrentPrompt = "Password: ";
constexpr const char *kOldPrompt = "Current password: ";
constexpr const char *kNewPrompt = "New password: ";
constexpr const char *kRetypePrompt = "Retype new password: ";
constexpr const char *kMismatch = "Sorry, passwords do not match.";

// Options of the module now running (the dispatcher lends its argument
// vector to the handle for the length of the call). try_first_pass - use
// a stored token, else prompt - is what every call does anyway.
struct token_options {
    bool use_first_pass = false;  // never prompt: an earlier module asked
    bool use_authtok = false;     // new token of a change: never prompt
};

token_options read_options(const pam_handle_t *pamh)
{
    token_options options;
    for (int i = 0; pamh->module_argv != nullptr && i < pamh->module_argc; ++i) {
        const char *arg = pamh->module_argv[i];
        if (arg == nullptr) {
            continue;
        }
        options.use_first_pass |= std::strcmp(arg, "use_first_pass") == 0;
        options.use_authtok |= std::strcmp(arg, "use_authtok") == 0;
    }
    return options;
}

bool in_update_pass(const pam_handle_t *pamh)
{
    return pamh->current_choice == CHOICE_CHAUTHTOK &&
           pamh->chauthtok_pass == PAM_UPDATE_AUTHTOK;
}

// Points *authtok at the handle's stored token (null when none). Fails as
// pam_get_item does, so the application is refused the tokens.
int stored_token(pam_handle_t *pamh, int item, const char **authtok)
{
    const void *stored = nullptr;
    int result = pam_get_item(pamh, item, &stored);
    *authtok = result == PAM_SUCCESS ? static_cast<const char *>(stored) : nullptr;
    return result;
}

// Asks once with echo off and stores the answer; the typed text is wiped
// once the item holds its own copy.
int ask_and_store(pam_handle_t *pamh, int item, const char *prompt)
{
    wiped_string answer;
    int result = pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &answer.text, "%s", prompt);
    if (result != PAM_SUCCESS) {
        return result;
    }
    return pam_set_item(pamh, item, answer.text);
}

int ask_again(pam_handle_t *pamh, const char *prompt, wiped_string &again)
{
    if (prompt != nullptr) {
        return pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &again.text, "Retype %s", prompt);
    }
    return pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &again.text, "%s", kRetypePrompt);
}

// Asks for the stored new token a second time. A mismatch is a typing
// slip the module may ask about again (PAM_TRY_AGAIN); any failure drops
// the stored token: a token the user could not confirm must not be set.
// The conversation may replace or clear the item while it runs, so the
// comparison reads a private copy, and the item is taken back only if it
// still holds the text that was confirmed. *authtok points at the stored
// token on entry, and again on success; it is null on failure.
int confirm_new_token(pam_handle_t *pamh, const char **authtok, const char *prompt)
{
    wiped_string first;
    first.text = _pam_strdup(*authtok);
    *authtok = nullptr;
    if (first.text == nullptr) {
        (void)pam_set_item(pamh, PAM_AUTHTOK, nullptr);
        return PAM_BUF_ERR;
    }
    wiped_string again;
    int result = ask_again(pamh, prompt, again);
    if (result == PAM_SUCCESS && std::strcmp(first.text, again.text) != 0) {
        (void)pam_error(pamh, "%s", kMismatch);
        result = PAM_TRY_AGAIN;
    }
    const char *stored = nullptr;
    if (result == PAM_SUCCESS) {
        result = stored_token(pamh, PAM_AUTHTOK, &stored);
    }
    if (result == PAM_SUCCESS && (stored == nullptr || std::strcmp(stored, first.text) != 0)) {
        pam_syslog(pamh, LOG_ERR, "pam_get_authtok: new token replaced while it was confirmed");
        result = PAM_AUTHTOK_ERR;
    }
    if (result != PAM_SUCCESS) {
        (void)pam_set_item(pamh, PAM_AUTHTOK, nullptr);
        return result;
    }
    *authtok = stored;
    return PAM_SUCCESS;
}

// Common start of the three functions: a handle and a place for the
// answer. Returns PAM_SUCCESS when the call may go on.
int check_call(pam_handle_t *pamh, const char **authtok, const char *function)
{
    if (pamh == nullptr) {
        _pam_null_handle(function);
        return PAM_SYSTEM_ERR;
    }
    if (authtok == nullptr) {
        pam_syslog(pamh, LOG_ERR, "%s: nowhere to place the token", function);
        return PAM_SYSTEM_ERR;
    }
    *authtok = nullptr;
    return PAM_SUCCESS;
}

// The stored token, else, when prompting is allowed, one typed now and
// stored. `typed` tells the caller which of the two it got.
int stored_or_typed(pam_handle_t *pamh, int item, const char **authtok, const char *prompt,
                    bool may_prompt, bool &typed)
{
    typed = false;
    int result = stored_token(pamh, item, authtok);
    if (result != PAM_SUCCESS || *authtok != nullptr) {
        return result;
    }
    if (!may_prompt) {
        return PAM_AUTHTOK_RECOVERY_ERR;
    }
    result = ask_and_store(pamh, item, prompt);
    if (result != PAM_SUCCESS) {
        return result;
    }
    typed = true;
    return stored_token(pamh, item, authtok);
}

const char *default_prompt(int item, bool new_token)
{
    if (new_token) {
        return kNewPrompt;
    }
    return item == PAM_OLDAUTHTOK ? kOldPrompt : kCurrentPrompt;
}

}  // namespace

int pam_get_authtok(pam_handle_t *pamh, int item, const char **authtok, const char *prompt)
{
    int result = check_call(pamh, authtok, "pam_get_authtok");
    if (result != PAM_SUCCESS) {
        return result;
    }
    if (item != PAM_AUTHTOK && item != PAM_OLDAUTHTOK) {
        pam_syslog(pamh, LOG_ERR, "pam_get_authtok: item %d is not a token", item);
        return PAM_BAD_ITEM;
    }
    token_options options = read_options(pamh);
    bool new_token = item == PAM_AUTHTOK && in_update_pass(pamh);
    bool may_prompt = !options.use_first_pass && !(new_token && options.use_authtok);
    bool typed = false;
    result = stored_or_typed(pamh, item, authtok,
                             prompt != nullptr ? prompt : default_prompt(item, new_token),
                             may_prompt, typed);
    // Only a new token typed just now needs the second question.
    if (result != PAM_SUCCESS || !new_token || !typed) {
        return result;
    }
    return confirm_new_token(pamh, authtok, prompt);
}

int pam_get_authtok_noverify(pam_handle_t *pamh, const char **authtok, const char *prompt)
{
    int result = check_call(pamh, authtok, "pam_get_authtok_noverify");
    if (result != PAM_SUCCESS) {
        return result;
    }
    token_options options = read_options(pamh);
    bool typed = false;
    return stored_or_typed(pamh, PAM_AUTHTOK, authtok, prompt != nullptr ? prompt : kNewPrompt,
                           !options.use_first_pass && !options.use_authtok, typed);
}

int pam_get_authtok_verify(pam_handle_t *pamh, const char **authtok, const char *prompt)
{
    int result = check_call(pamh, authtok, "pam_get_authtok_verify");
    if (result != PAM_SUCCESS) {
        return result;
    }
    const char *stored = nullptr;
    result = stored_token(pamh, PAM_AUTHTOK, &stored);
    if (result != PAM_SUCCESS) {
        return result;
    }
    if (stored == nullptr) {
        pam_syslog(pamh, LOG_ERR, "pam_get_authtok_verify: no new token to verify");
        return PAM_SYSTEM_ERR;
    }
    token_options options = read_options(pamh);
    // A token taken over from an earlier module was confirmed there.
    *authtok = stored;
    if (options.use_first_pass || options.use_authtok) {
        return PAM_SUCCESS;
    }
    return confirm_new_token(pamh, authtok, prompt);
}
