// Placeholder until this concern is built; every call fails closed.
#include "pam_internal.h"

int _pam_make_env(pam_handle_t *) { return PAM_ABORT; }
void _pam_release_env(pam_handle_t *) {}
int pam_putenv(pam_handle_t *, const char *) { return PAM_ABORT; }
const char *pam_getenv(pam_handle_t *, const char *) { return nullptr; }
char **pam_getenvlist(pam_handle_t *) { return nullptr; }
