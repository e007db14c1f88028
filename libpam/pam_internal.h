// Internal functions of the library. None of these is exported by the
// shared library; the unit tests reach them through the static build.
#ifndef LIBPAM_PAM_INTERNAL_H
#define LIBPAM_PAM_INTERNAL_H

#include <cstdio>
#include <security/pam_modules.h>

#include "pam_handle.h"
#include "pam_wipe.h"

extern "C" {

// ---- logging -------------------------------------------------------------
// Writes "pam <function>: NULL pam handle passed" with syslog at LOG_ERR,
// no facility bits: the answer of every function handed a null handle.
void _pam_null_handle(const char *function);

// ---- result codes --------------------------------------------------------
// The 32 configuration tokens of the result codes, then "default".
extern const char *const _pam_token_table[PAM_RESULT_COUNT + 1];

// ---- control syntax and copies -------------------------------------------
void pam_parse(int32_t actions[PAM_RESULT_COUNT], const char *control);
void _pam_fill_undefined_actions(int32_t actions[PAM_RESULT_COUNT], int32_t action);
char *_pam_next_token(char *text, const char *separators, char **continuation);
int pam_mkargv(const char *text, char ***argv, int *argc);
char *_pam_strdup(const char *s);
char *_pam_memdup(const char *block, int len);

// ---- module loading and handlers -----------------------------------------
void *_pam_dlopen(const char *path);
void *_pam_dlsym(void *handle, const char *symbol);
int _pam_dlclose(void *handle);
const char *_pam_dlerror(void);
struct loaded_module *_pam_load_module(pam_handle_t *pamh, const char *path, int handler_kind);
int _pam_add_handler(pam_handle_t *pamh, int handler_kind, int other, int stack_level, int type,
                     int32_t *actions, const char *mod_path, int argc, char **argv,
                     int argv_size);
int _pam_free_handlers(pam_handle_t *pamh);
// Frees both chain sets and marks the configuration not loaded, but keeps
// every module that was opened: module data clean-ups, delay functions and
// conversations that modules handed to the handle may still point into
// them, so only _pam_free_handlers (at the end of the handle) unloads.
void _pam_release_chains(pam_handle_t *pamh);

// ---- configuration --------------------------------------------------------
// The service name as the handle keeps it: the text after the last '/' of
// `name` (non-null), lower-cased, in a new string owned by the caller.
// PAM_BAD_ITEM (and *copy null) when that text is empty, "." or "..",
// longer than 255 bytes or holds a control character; PAM_BUF_ERR when out
// of memory.
int _pam_service_name_copy(const char *name, char **copy);
int _pam_init_handlers(pam_handle_t *pamh);
int _pam_load_conf_file(pam_handle_t *pamh, FILE *f, const char *known_service,
                        int requested_type, int stack_level);
// Opens the configuration file of `name` (see pam_conf_stream.h); on
// success hands out the path it found (malloc'd) and the open stream.
int _pam_open_service_config(pam_handle_t *pamh, const char *name, char **path,
                             struct conf_stream *stream);

// ---- audit ---------------------------------------------------------------
int _pam_auditlog(pam_handle_t *pamh, int choice, int retval, int flags, struct handler *h);
int _pam_audit_send(pam_handle_t *pamh, int audit_fd, int type, const char *message,
                    const char *grantors, int retval);
int _pam_audit_at_end(pam_handle_t *pamh);

// ---- dispatch --------------------------------------------------------------
int _pam_dispatch(pam_handle_t *pamh, int flags, int choice);

// ---- authentication and failure delay -------------------------------------
void _pam_clear_tokens(pam_handle_t *pamh);
void _pam_delay_reset(pam_handle_t *pamh);
void _pam_delay_start(pam_handle_t *pamh);
void _pam_delay_wait(pam_handle_t *pamh, int status);

// ---- start and end ---------------------------------------------------------
void _pam_clear_service_table(pam_handle_t *pamh);

// ---- environment and module data ------------------------------------------
int _pam_make_env(pam_handle_t *pamh);
void _pam_release_env(pam_handle_t *pamh);
void _pam_free_data(pam_handle_t *pamh, int status);

// ---- module utilities -------------------------------------------------------
// 1 when `user` belongs to `group` (primary group, member list, then the
// supplementary groups); 0 when not or when either record is null.
int pam_modutil_user_in_group_common(const struct passwd *user, const struct group *group);

}  // extern "C"

#endif
