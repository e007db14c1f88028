/*
 * Module interface: what a module exports, and the calls it may make
 * back into the library beside the application interface.
 */
#ifndef SECURITY_PAM_MODULES_H
#define SECURITY_PAM_MODULES_H

#include <security/pam_appl.h>
#include <security/pam_ext.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores `data` under `module_data_name`; `cleanup` (may be null) is called
 * with PAM_DATA_SUPERSEDED when the data is replaced, or with the status
 * given to pam_end. Modules only. */
PAM_API int pam_set_data(pam_handle_t *pamh, const char *module_data_name, void *data,
                         void (*cleanup)(pam_handle_t *pamh, void *data, int error_status));

/* Finds data stored under `module_data_name`; *data is written only when
 * found. Modules only. */
PAM_API int pam_get_data(const pam_handle_t *pamh, const char *module_data_name,
                         const void **data);

/* Storage class conventionally written in front of module entry points. */
#ifndef PAM_EXTERN
#define PAM_EXTERN PAM_API
#endif

/* Entry points a module exports (any subset). Each receives the handle,
 * the flags and the arguments of its configuration line. */
int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv);
int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY_PAM_MODULES_H */
