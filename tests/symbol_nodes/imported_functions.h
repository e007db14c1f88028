/* Every function that binaries built on Linux distributions import from
 * libpam.so.0, referenced so that the including binary imports each one
 * (its dynamic symbol table then names each with its node). */
#ifndef TESTS_SYMBOL_NODES_IMPORTED_FUNCTIONS_H
#define TESTS_SYMBOL_NODES_IMPORTED_FUNCTIONS_H

#include <security/pam_appl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <security/pam_modutil.h>

typedef void (*any_function)(void);

#define IMPORTED(name) ((any_function)name)

static const any_function imported_functions[] __attribute__((used)) = {
    IMPORTED(pam_start),        IMPORTED(pam_end),
    IMPORTED(pam_authenticate), IMPORTED(pam_setcred),
    IMPORTED(pam_acct_mgmt),    IMPORTED(pam_open_session),
    IMPORTED(pam_close_session), IMPORTED(pam_chauthtok),
    IMPORTED(pam_set_item),     IMPORTED(pam_get_item),
    IMPORTED(pam_get_user),     IMPORTED(pam_set_data),
    IMPORTED(pam_get_data),     IMPORTED(pam_putenv),
    IMPORTED(pam_getenv),       IMPORTED(pam_getenvlist),
    IMPORTED(pam_fail_delay),   IMPORTED(pam_strerror),
    IMPORTED(pam_syslog),       IMPORTED(pam_vsyslog),
    IMPORTED(pam_prompt),       IMPORTED(pam_get_authtok),
    IMPORTED(pam_get_authtok_verify), IMPORTED(pam_get_authtok_noverify),
    IMPORTED(pam_modutil_getpwnam),   IMPORTED(pam_modutil_getlogin),
};

#endif
