// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

void pam_parse(int32_t actions[PAM_RESULT_COUNT], const char *) { for (int i = 0; i < PAM_RESULT_COUNT; ++i) actions[i] = ACTION_BAD; }
void _pam_fill_undefined_actions(int32_t actions[PAM_RESULT_COUNT], int32_t action) { for (int i = 0; i < PAM_RESULT_COUNT; ++i) if (actions[i] == ACTION_UNDEF) actions[i] = action; }
