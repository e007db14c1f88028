// The answer of every function handed a null handle.
#ifndef LIBPAM_PAM_NULL_HANDLE_H
#define LIBPAM_PAM_NULL_HANDLE_H


extern "C" {

// Writes "pam <function>: NULL pam handle passed" with syslog at LOG_ERR,
// no facility bits. `function` names the caller; never null. The caller
// then returns its own failure code.
void _pam_null_handle(const char *function);

}  // extern "C"

#endif
