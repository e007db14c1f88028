/*
 * Extension functions for modules: logging, audit messages, prompts and
 * token retrieval.
 */
#ifndef SECURITY_PAM_EXT_H
#define SECURITY_PAM_EXT_H

#include <stdarg.h>
#include <security/_pam_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one system-log line at `priority` (LOG_AUTHPRIV is OR-ed in),
 * prefixed with "module(service:operation):" while a module runs, else
 * with "pam". The handle may be null. */
PAM_API void pam_vsyslog(const pam_handle_t *pamh, int priority, const char *fmt, va_list args)
    PAM_FORMAT(3, 0);
PAM_API void pam_syslog(const pam_handle_t *pamh, int priority, const char *fmt, ...)
    PAM_FORMAT(3, 4);

/* Sends one kernel audit record of `type` whose operation is "PAM:" and
 * `message`; returns PAM_SUCCESS once sent, PAM_SYSTEM_ERR when it could
 * not be sent (or for a null handle), and `retval` unchanged when the
 * kernel has no audit support (nothing is sent). */
PAM_API int pam_audit_message(pam_handle_t *pamh, int type, const char *message, int retval);

/* Sends one formatted message of `style` (1 to 511 bytes) through the
 * handle's conversation. The answer (if `response` is not null) belongs to
 * the caller, who wipes and frees it; `response` may be null only for
 * styles that need no answer (PAM_TEXT_INFO, PAM_ERROR_MSG). Results:
 * PAM_SYSTEM_ERR without a conversation or for a bad argument, PAM_BUF_ERR
 * out of memory, PAM_CONV_ERR (or the conversation's PAM_BUF_ERR or
 * PAM_CONV_AGAIN) when the conversation fails or gives no answer. */
PAM_API int pam_vprompt(pam_handle_t *pamh, int style, char **response, const char *fmt,
                        va_list args) PAM_FORMAT(4, 0);
PAM_API int pam_prompt(pam_handle_t *pamh, int style, char **response, const char *fmt, ...)
    PAM_FORMAT(4, 5);

/* Informational and error messages through the conversation. */
PAM_API int pam_info(pam_handle_t *pamh, const char *fmt, ...) PAM_FORMAT(2, 3);
PAM_API int pam_error(pam_handle_t *pamh, const char *fmt, ...) PAM_FORMAT(2, 3);

/* Returns the stored PAM_AUTHTOK or PAM_OLDAUTHTOK, prompting for it (and
 * storing the answer) when none is stored. The token stays the handle's.
 * Honours the running module's options use_first_pass, try_first_pass and
 * use_authtok. A new token during the update pass of a token change is
 * asked twice; the two halves of that are _noverify (ask and store) and
 * _verify (ask again and compare with the stored token). Modules only. */
PAM_API int pam_get_authtok(pam_handle_t *pamh, int item, const char **authtok,
                            const char *prompt);
PAM_API int pam_get_authtok_noverify(pam_handle_t *pamh, const char **authtok,
                                     const char *prompt);
PAM_API int pam_get_authtok_verify(pam_handle_t *pamh, const char **authtok,
                                   const char *prompt);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY_PAM_EXT_H */
