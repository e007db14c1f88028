/* A ready-made conversation function for programs that talk to their user
 * on a terminal (libpam_misc). */
#ifndef SECURITY_PAM_MISC_H
#define SECURITY_PAM_MISC_H

#include <security/pam_appl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The conversation of a terminal program; pass it as
 * `struct pam_conv conv = {misc_conv, NULL};` (appdata_ptr is not used).
 *
 * Messages are handled one by one, in order:
 *   PAM_PROMPT_ECHO_OFF  shows the prompt and reads one line without echo,
 *   PAM_PROMPT_ECHO_ON   the same with echo,
 *   PAM_ERROR_MSG        writes the text and a newline to standard error,
 *   PAM_TEXT_INFO        writes the text and a newline to standard output.
 * Prompts are shown on and answered from the controlling terminal when the
 * process has one, else written to standard output and read from standard
 * input. The terminal's settings are restored before it returns, and before
 * a signal that arrives while it reads (SIGINT, SIGQUIT, SIGTERM, SIGHUP,
 * SIGTSTP) takes its course; after a stop, reading goes on with echo off
 * again. The newline ending a line is not part of its answer.
 *
 * On PAM_SUCCESS, *resp is a calloc-ed array of num_msg entries, each
 * answer a malloc-ed string (null for messages that are not prompts), all
 * owned by the caller, who wipes and frees them (the library does this for
 * the answers it receives). On failure *resp is null and every answer read
 * so far has been wiped and freed:
 *   PAM_CONV_ERR  an unknown style, a bad argument, end of input or a read
 *                 error before a line was complete, an answer holding a
 *                 zero byte or longer than 64 KiB, output that failed;
 *   PAM_BUF_ERR   memory ran out. */
PAM_API int misc_conv(int num_msg, const struct pam_message **msg,
                      struct pam_response **resp, void *appdata_ptr);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY_PAM_MISC_H */
