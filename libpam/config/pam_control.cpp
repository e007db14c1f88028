// The bracketed control syntax: "value=action" pairs turned into a
// handler's 32-entry action table.
#include <cstdint>
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_conf_text.h"
#include "config/pam_config.h"
#include "modules/pam_inspector.h"
#include "config/pam_result_tokens.h"

namespace {

// Index of "default" in the token table.
constexpr int kDefaultToken = PAM_RESULT_COUNT;

// What went wrong and where the unread text starts.
struct ParseError {
    const char *what = nullptr;
    const char *rest = "";
};

// Inside the brackets any white space separates pairs, including the
// vertical tab, form feed and carriage return that do not split fields.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_blanks(const char *p)
{
    while (is_blank(*p)) {
        ++p;
    }
    return p;
}

bool starts_with(const char *text, const char *word)
{
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// Token index (0-31 a result code, 32 "default") whose name starts the text, or -1.
int match_value_name(const char *p)
{
    for (int i = 0; i <= kDefaultToken; ++i) {
        if (starts_with(p, _pam_token_table[i])) {
            return i;
        }
    }
    return -1;
}

// Reads one action at `p` (not at the end of the text) and moves past it.
// A jump number must be non-zero and fit a 32-bit int.
bool read_action(const char *&p, int32_t &action, ParseError &error)
{
    for (const action_word_entry &candidate : kPamActionWords) {
        if (starts_with(p, candidate.word)) {
            action = candidate.action;
            p += std::strlen(candidate.word);
            return true;
        }
    }
    if (!is_digit(*p)) {
        error = {"expecting jump number", p};
        return false;
    }
    const char *digits = p;
    int64_t number = 0;
    bool too_large = false;
    for (; is_digit(*p); ++p) {
        if (!too_large) {
            number = number * 10 + (*p - '0');
            too_large = number > INT32_MAX;
        }
    }
    if (too_large) {
        // Unbounded jumps would wrap around; refuse them like any bad number.
        error = {"expecting jump number", digits};
        return false;
    }
    if (number == 0) {
        error = {"expecting non-zero", p};
        return false;
    }
    action = static_cast<int32_t>(number);
    return true;
}

void store(int32_t actions[PAM_RESULT_COUNT], int token, int32_t action)
{
    if (token == kDefaultToken) {
        _pam_fill_undefined_actions(actions, action);
    } else {
        actions[token] = action;
    }
}

// Applies every pair of the text; false (with the error) at the first bad one.
bool apply_pairs(int32_t actions[PAM_RESULT_COUNT], const char *p, ParseError &error)
{
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0') {
            return true;
        }
        const int token = match_value_name(p);
        if (token < 0) {
            error = {"expecting return value", p};
            return false;
        }
        p += std::strlen(_pam_token_table[token]);
        if (*p == '\0') {
            error = {"expecting return value", ""};
            return false;
        }
        p = skip_blanks(p);
        if (*p == '\0') {
            error = {"expecting '='", ""};
            return false;
        }
        if (*p != '=') {
            error = {"expecting '='", p + 1};
            return false;
        }
        p = skip_blanks(p + 1);
        if (*p == '\0') {
            error = {"expecting action", ""};
            return false;
        }
        int32_t action = ACTION_UNDEF;
        if (!read_action(p, action, error)) {
            return false;
        }
        store(actions, token, action);
    }
}

}  // namespace

void pam_parse(int32_t actions[PAM_RESULT_COUNT], const char *control)
{
    _pam_parse_control(nullptr, actions, control);
}

void _pam_parse_control(const pam_handle_t *pamh, int32_t actions[PAM_RESULT_COUNT],
                        const char *control)
{
    ParseError error;
    if (control == nullptr || apply_pairs(actions, control, error)) {
        return;
    }
    // The log line names no handle, as it always has; the inspector hears of it.
    pam_syslog(nullptr, LOG_ERR, "pam_parse: %s; [...%s]", error.what, error.rest);
    _pam_report_fault(pamh, CONF_FAULT_UNKNOWN_CONTROL, error.what, error.rest);
    // A control field we cannot read must never grant anything.
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        actions[i] = ACTION_BAD;
    }
}

void _pam_fill_undefined_actions(int32_t actions[PAM_RESULT_COUNT], int32_t action)
{
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        if (actions[i] == ACTION_UNDEF) {
            actions[i] = action;
        }
    }
}
