/* A small application built only from the installed headers and pam.pc:
 * authenticates a user through a given configuration directory, then
 * reports what it saw and which copy of the library served it.
 *
 *   installtest-app <confdir> <service> <user> <password>
 *
 * Prints "authenticate: <code>", "env: <value>" and one "loaded: <path>"
 * line per loaded copy of the library; exits 0 when the transaction ran. */
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <security/pam_appl.h>

/* Answers every prompt with the password; the library frees the answers.
 * Its own conversation: a stand-alone C program built against the install. */
static int answer_prompts(int num_msg, const struct pam_message **msg,
                          struct pam_response **resp, void *appdata_ptr)
{
    const char *password = appdata_ptr;
    struct pam_response *replies;
    int i;

    if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    replies = calloc((size_t)num_msg, sizeof *replies);
    if (replies == NULL)
        return PAM_BUF_ERR;
    for (i = 0; i < num_msg; ++i) {
        int style = msg[i]->msg_style;
        if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON)
            continue;
        replies[i].resp = strdup(password);
        if (replies[i].resp == NULL) {
            while (i-- > 0)
                free(replies[i].resp);
            free(replies);
            return PAM_BUF_ERR;
        }
    }
    *resp = replies;
    return PAM_SUCCESS;
}

static int report_library(struct dl_phdr_info *info, size_t size, void *unused)
{
    (void)size;
    (void)unused;
    if (info->dlpi_name != NULL && strstr(info->dlpi_name, "libpam.so") != NULL)
        printf("loaded: %s\n", info->dlpi_name);
    return 0;
}

int main(int argc, char **argv)
{
    pam_handle_t *pamh = NULL;
    struct pam_conv conv;
    const char *mark;
    int rc;
    int end_rc;

    if (argc != 5) {
        fprintf(stderr, "usage: %s confdir service user password\n", argv[0]);
        return 2;
    }
    conv.conv = answer_prompts;
    conv.appdata_ptr = argv[4];

    rc = pam_start_confdir(argv[2], argv[3], &conv, argv[1], &pamh);
    if (rc != PAM_SUCCESS) {
        printf("pam_start_confdir: %d %s\n", rc, pam_strerror(pamh, rc));
        return 1;
    }
    rc = pam_authenticate(pamh, 0);
    printf("authenticate: %d\n", rc);
    mark = pam_getenv(pamh, "INSTALLTEST");
    printf("env: %s\n", mark != NULL ? mark : "(none)");
    dl_iterate_phdr(report_library, NULL);
    end_rc = pam_end(pamh, rc);
    if (end_rc != PAM_SUCCESS) {
        printf("pam_end: %d\n", end_rc);
        return 1;
    }
    return 0;
}
