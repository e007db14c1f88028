// The configuration tokens of the result codes.
#ifndef LIBPAM_PAM_RESULT_TOKENS_H
#define LIBPAM_PAM_RESULT_TOKENS_H

#include <security/_pam_types.h>

extern "C" {

// Indexed by result code: the 32 tokens a bracketed control may name, then
// "default", which closes the table for the control parser. Static storage.
extern const char *const _pam_token_table[PAM_RESULT_COUNT + 1];

}  // extern "C"

#endif
