/*
 * Module utilities: cached account and group lookups, group membership,
 * key-file search, local-account check and helper input/output.
 */
#ifndef SECURITY_PAM_MODUTIL_H
#define SECURITY_PAM_MODUTIL_H

#include <sys/types.h>
#include <pwd.h>
#include <grp.h>
#include <security/_pam_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Account lookups. With a handle the record is kept as module data and
 * belongs to the handle; with a null handle the caller frees it. */
PAM_API struct passwd *pam_modutil_getpwnam(pam_handle_t *pamh, const char *user);
PAM_API struct passwd *pam_modutil_getpwuid(pam_handle_t *pamh, uid_t uid);

/* Login name of the user at the session's terminal: the owner of the
 * terminal on standard input when it is the controlling terminal of the
 * caller's session (through /dev/tty or the console: the owner of the
 * terminal they stand for, never of the indirect node). Kept on the handle
 * (do not free it; later calls answer the same name). Null without a
 * handle; without a terminal on standard input; for a pseudo-terminal's
 * master side; for a terminal that is not the session's controlling
 * terminal; when the owner has no account. */
PAM_API const char *pam_modutil_getlogin(pam_handle_t *pamh);

/* Group lookups. getgrgid finds no group in this system (null, errno 0). */
PAM_API struct group *pam_modutil_getgrgid(pam_handle_t *pamh, gid_t gid);
PAM_API struct group *pam_modutil_getgrnam(pam_handle_t *pamh, const char *group);

/* Clean-up with which the lookups store their records: frees `data`. */
PAM_API void pam_modutil_cleanup(pam_handle_t *pamh, void *data, int error_status);

/* Group membership: 1 when the user belongs to the group, else 0. */
PAM_API int pam_modutil_user_in_group_nam_nam(pam_handle_t *pamh, const char *user,
                                              const char *group);
PAM_API int pam_modutil_user_in_group_nam_gid(pam_handle_t *pamh, const char *user, gid_t group);
PAM_API int pam_modutil_user_in_group_uid_nam(pam_handle_t *pamh, uid_t user,
                                              const char *group);
PAM_API int pam_modutil_user_in_group_uid_gid(pam_handle_t *pamh, uid_t user, gid_t group);

/* Value of `key` in a key-value file, newly allocated (caller frees), or null. */
PAM_API char *pam_modutil_search_key(pam_handle_t *pamh, const char *file_name,
                                     const char *key);

/* PAM_SUCCESS when `user_name` has a line in the passwd-format file
 * (`file_name`, or the system passwd file when null). */
PAM_API int pam_modutil_check_user_in_passwd(pam_handle_t *pamh, const char *user_name,
                                             const char *file_name);

/* Whole-buffer read and write across interrupted calls. */
PAM_API int pam_modutil_read(int fd, char *buffer, int count);
PAM_API int pam_modutil_write(int fd, const char *buffer, int count);

/* Descriptor modes for pam_modutil_sanitize_helper_fds. */
enum pam_modutil_redirect_fd {
    PAM_MODUTIL_IGNORE_FD = 0,
    PAM_MODUTIL_PIPE_FD = 1,
    PAM_MODUTIL_NULL_FD = 2
};
#define HELPER_FD_KEEP PAM_MODUTIL_IGNORE_FD
#define HELPER_FD_PIPE PAM_MODUTIL_PIPE_FD
#define HELPER_FD_NULL PAM_MODUTIL_NULL_FD

/* Sets the standard descriptors of a helper's process and closes all
 * others from 3 up; 0 on success, -1 on failure. */
PAM_API int pam_modutil_sanitize_helper_fds(pam_handle_t *pamh,
                                            enum pam_modutil_redirect_fd redirect_stdin,
                                            enum pam_modutil_redirect_fd redirect_stdout,
                                            enum pam_modutil_redirect_fd redirect_stderr);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY_PAM_MODUTIL_H */
