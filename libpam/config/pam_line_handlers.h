// The two handlers a configuration line registers without a module of its
// own, so that their calls say what they add rather than which arguments
// they leave empty.
#ifndef LIBPAM_PAM_LINE_HANDLERS_H
#define LIBPAM_PAM_LINE_HANDLERS_H

#include <cstdint>

#include "config/pam_config.h"

// A handler that fails its stack, standing for a line that could not be
// used: no module, no arguments. The result of _pam_add_handler.
inline int _pam_add_must_fail_handler(pam_handle_t *pamh, int other, int stack_level, int type,
                                      int32_t *actions)
{
    return _pam_add_handler(pamh, HANDLER_MUST_FAIL, other, stack_level, type, actions, nullptr,
                            0, nullptr, 0);
}

// The handler that opens a substack; the lines of `target` (the file it
// names, may be null) follow it one level deeper. It takes no arguments.
// The result of _pam_add_handler.
inline int _pam_add_substack_handler(pam_handle_t *pamh, int other, int stack_level, int type,
                                     int32_t *actions, const char *target)
{
    return _pam_add_handler(pamh, HANDLER_SUBSTACK, other, stack_level, type, actions, target, 0,
                            nullptr, 0);
}

#endif
