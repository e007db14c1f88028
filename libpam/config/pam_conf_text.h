// The text rules every part of the configuration reader shares.
#ifndef LIBPAM_PAM_CONF_TEXT_H
#define LIBPAM_PAM_CONF_TEXT_H

#include <cstdint>

#include "record/pam_handler.h"

// What separates the fields of a line and the arguments of a module, and
// what is trimmed around a line.
inline constexpr char kPamFieldSeparators[] = " \n\t";

inline constexpr bool _pam_is_field_separator(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// The service whose lines serve every service without its own.
inline constexpr char kPamDefaultService[] = "other";

// The vocabulary of a line, matched without regard to case. Its type
// field: each word with the type it gives (a leading '-' is not part of it).
struct type_word_entry {
    const char *word;
    int type;
};
inline constexpr type_word_entry kPamTypeWords[] = {{"auth", TYPE_AUTH},
                                                  {"session", TYPE_SESSION},
                                                  {"account", TYPE_ACCOUNT},
                                                  {"password", TYPE_PASSWORD}};

// The control words that stand for an action table, and the two that read
// another file into the chain.
inline constexpr const char *kPamSimpleControlWords[] = {"required", "requisite", "optional",
                                                         "sufficient"};
inline constexpr const char *kPamNestingControlWords[] = {"include", "substack"};

// The actions of a bracketed control ("value=action"), tried in this order,
// each as a prefix of the text; a number is a jump.
struct action_word_entry {
    const char *word;
    int32_t action;
};
inline constexpr action_word_entry kPamActionWords[] = {
    {"ignore", ACTION_IGNORE}, {"ok", ACTION_OK},   {"done", ACTION_DONE},
    {"bad", ACTION_BAD},       {"die", ACTION_DIE}, {"reset", ACTION_RESET},
};

#endif
