/*
 * Application interface: start and end a transaction, authenticate, set
 * credentials, items, environment and the failure delay.
 */
#ifndef SECURITY_PAM_APPL_H
#define SECURITY_PAM_APPL_H

#include <security/_pam_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a transaction for `service` (its text after the last '/',
 * lower-cased). `user` may be null. `pam_conversation` is copied; the
 * application's record is not used again. On success *pamh receives the
 * handle; on any failure after the argument checks *pamh is set to null. */
PAM_API int pam_start(const char *service_name, const char *user,
                      const struct pam_conv *pam_conversation, pam_handle_t **pamh);

/* As pam_start, reading the service's configuration only from `confdir`
 * (may be null for the system directories). */
PAM_API int pam_start_confdir(const char *service_name, const char *user,
                              const struct pam_conv *pam_conversation,
                              const char *confdir, pam_handle_t **pamh);

/* Ends the transaction: every module-data clean-up receives `pam_status`,
 * modules are unloaded and every owned string is wiped and freed.
 * Refused (PAM_SYSTEM_ERR) while a module runs. */
PAM_API int pam_end(pam_handle_t *pamh, int pam_status);

/* Runs the authentication stack. Tokens are dropped before a new walk and
 * after one that ends; a failure is delayed as requested through
 * pam_fail_delay. A walk interrupted with PAM_INCOMPLETE keeps the tokens,
 * the delay's start and its requests for the call that resumes it. */
PAM_API int pam_authenticate(pam_handle_t *pamh, int flags);

/* Runs the set-credentials stack; flags 0 mean PAM_ESTABLISH_CRED. */
PAM_API int pam_setcred(pam_handle_t *pamh, int flags);

/* Runs the account-management stack with the flags as given. Like the
 * entry points above it refuses a call from inside a module; it clears no
 * tokens and applies no delay. */
PAM_API int pam_acct_mgmt(pam_handle_t *pamh, int flags);

/* Run the open-session and close-session stacks (the close replays the
 * results the open recorded), as pam_acct_mgmt does. */
PAM_API int pam_open_session(pam_handle_t *pamh, int flags);
PAM_API int pam_close_session(pam_handle_t *pamh, int flags);

/* Changes the authentication token in two passes (preliminary check,
 * then, only if that succeeded, update). PAM_PRELIM_CHECK and
 * PAM_UPDATE_AUTHTOK are the library's own flags and are refused here.
 * PAM_INCOMPLETE is returned and the next call resumes the same pass; once
 * the call completes both tokens are cleared. */
PAM_API int pam_chauthtok(pam_handle_t *pamh, int flags);

/* Programs and modules test this macro before they call pam_fail_delay
 * (#ifdef HAVE_PAM_FAIL_DELAY): without it they would drop their failure
 * delay. Defined as 1, the value an autoconf check of the function gives,
 * so that a project's own definition of it agrees with this one. */
#define HAVE_PAM_FAIL_DELAY 1

/* Requests a failure delay of at least `usec` microseconds; the largest
 * request since the last reset wins. */
PAM_API int pam_fail_delay(pam_handle_t *pamh, unsigned int usec);

/* Stores a copy of an item. PAM_AUTHTOK and PAM_OLDAUTHTOK are for
 * modules only. */
PAM_API int pam_set_item(pam_handle_t *pamh, int item_type, const void *item);

/* Hands out the handle's own stored value (never to be freed by the
 * caller); valid until the item is set again or the handle ends. */
PAM_API int pam_get_item(const pam_handle_t *pamh, int item_type, const void **item);

/* Hands out the user name, asking the conversation with `prompt` (or the
 * PAM_USER_PROMPT item, or "login:") when no user is set. */
PAM_API int pam_get_user(pam_handle_t *pamh, const char **user, const char *prompt);

/* Environment list of the handle: "NAME=value" sets, "NAME" deletes. */
PAM_API int pam_putenv(pam_handle_t *pamh, const char *name_value);

/* Value of NAME, pointing into the handle's own list; or null. */
PAM_API const char *pam_getenv(pam_handle_t *pamh, const char *name);

/* A copy of the whole list, owned by the caller (free each string, then
 * the array); or null. */
PAM_API char **pam_getenvlist(pam_handle_t *pamh);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY_PAM_APPL_H */
