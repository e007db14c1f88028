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
 * Answers are always read from standard input, even with a terminal
 * attached elsewhere. Prompts are shown on standard input when it is a
 * terminal open for writing (where the answer is typed), else written to
 * standard output; no terminal is opened. When standard input is a
 * terminal, while it reads, the terminal has its usual line handling whatever
 * mode the program left it in (a carriage return ends the line; the
 * interrupt and quit keys act). The terminal's settings are restored
 * exactly before it returns, and before a signal that arrives while it
 * reads takes its course: SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP
 * unless ignored (the program's handler then runs with the terminal
 * restored), and every other asynchronous signal whose default action ends
 * the process while that is its disposition (a program's own handler gets
 * it directly and the prompt goes on); after a stop, reading goes on with
 * echo off again. The newline ending a line is not part of its answer.
 *
 * Thread cancellation is deferred inside misc_conv and acts only while it
 * waits for an answer, and only as the caller's thread allows: a cancelled
 * reader gives back the terminal, the signals and its turn first, and
 * wipes the answers read so far.
 *
 * `resp` may be null when every message is a text (PAM_ERROR_MSG,
 * PAM_TEXT_INFO): the texts are shown and PAM_SUCCESS returned; with any
 * other message and no `resp`, PAM_CONV_ERR before anything is shown.
 *
 * On PAM_SUCCESS (with `resp`), *resp is a calloc-ed array of num_msg entries, each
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
