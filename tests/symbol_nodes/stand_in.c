/* A stand-in libpam.so.0 that binaries are linked against, so that their
 * references carry the nodes of distribution_nodes.map (or none, for the
 * unversioned build). Never loaded at run time: the real library is. The
 * bodies are never run, so the signatures need not match. */
#define STAND_IN(name) \
    int name(void);    \
    int name(void) { return 0; }

STAND_IN(pam_start)
STAND_IN(pam_end)
STAND_IN(pam_authenticate)
STAND_IN(pam_setcred)
STAND_IN(pam_acct_mgmt)
STAND_IN(pam_open_session)
STAND_IN(pam_close_session)
STAND_IN(pam_chauthtok)
STAND_IN(pam_set_item)
STAND_IN(pam_get_item)
STAND_IN(pam_get_user)
STAND_IN(pam_set_data)
STAND_IN(pam_get_data)
STAND_IN(pam_putenv)
STAND_IN(pam_getenv)
STAND_IN(pam_getenvlist)
STAND_IN(pam_fail_delay)
STAND_IN(pam_strerror)
STAND_IN(pam_syslog)
STAND_IN(pam_vsyslog)
STAND_IN(pam_prompt)
STAND_IN(pam_get_authtok)
STAND_IN(pam_get_authtok_verify)
STAND_IN(pam_get_authtok_noverify)
STAND_IN(pam_modutil_getpwnam)
STAND_IN(pam_modutil_getlogin)
