// Words for what the library keeps as numbers: results, actions, controls,
// impressions, and where a handler came from.
#ifndef PAMCHECK_DESCRIBE_H
#define PAMCHECK_DESCRIBE_H

#include "read/inspected_stack.h"

// The configuration token of a result code ("auth_err"), or "result N".
const char *result_token(int code, char (&buffer)[32]);
// A result given as a token or a number; -1 when neither.
int result_from_text(const char *text);
const char *action_word(int32_t action, char (&buffer)[32]);
const char *impression_word(int impression);
// The control of a handler in words, e.g. "required: a failure is recorded
// and the walk goes on".
void describe_control(const handler *h, const Origin *origin, Text &out);
// The handler's actions as a bracketed control would write them.
void describe_actions(const handler *h, Text &out);
// "file:line", with the include and substack lines that led there first:
// "login:3 > common-auth:2".
void describe_origin(const Origin *origin, Text &out);
// "file:line" of the origin alone (the short form for messages).
void describe_place(const Origin *origin, Text &out);
// The name a simulation or a policy uses for a handler: its module name,
// or "(line that cannot be used)".
const char *handler_name(const handler *h);
// One of the control words (required ... substack), not an action list.
bool is_control_word(const char *control);
// Whether the handler came from a line with a leading '-' on its type.
bool is_silent_line(const Origin *origin);

#endif
