/*
 * pam_tokens: a test module that gets its tokens through the extension
 * functions (pam_get_authtok, pam_info), as common password modules do.
 * Extension and end-to-end tests build password stacks with it.
 *
 * Arguments (any order):
 *   password=<text>  the current token. pam_sm_authenticate asks for
 *                    PAM_AUTHTOK, the preliminary pass of pam_sm_chauthtok
 *                    for PAM_OLDAUTHTOK (both with pam_get_authtok); a
 *                    different answer gives PAM_AUTH_ERR, resp.
 *                    PAM_AUTHTOK_ERR. Without it neither asks.
 *   new              the update pass asks for the new token with
 *                    pam_get_authtok(PAM_AUTHTOK) and records it in the
 *                    handle's environment as PAM_TOKENS_NEW=<token>
 *   info=<text>      every call first sends <text> with pam_info and
 *                    returns its result if it fails
 *   prelim=<n> update=<n>
 *                    result (a number) of that pass of pam_sm_chauthtok
 *                    once the above succeeded; PAM_SUCCESS otherwise
 *   incomplete_update_once
 *                    the first update pass on a handle returns
 *                    PAM_INCOMPLETE before doing anything
 * Any other argument (use_first_pass, try_first_pass, use_authtok, ...) is
 * left to the library. Account and session functions and pam_sm_setcred
 * return PAM_SUCCESS.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

struct options {
    const char *password;
    int record_new;
    const char *info;
    int prelim;
    int update;
    int incomplete_update_once;
};

static const char *value_of(const char *arg, const char *key)
{
    size_t length = strlen(key);
    return strncmp(arg, key, length) == 0 && arg[length] == '=' ? arg + length + 1 : NULL;
}

static struct options read_options(int argc, const char **argv)
{
    struct options o = {NULL, 0, NULL, PAM_SUCCESS, PAM_SUCCESS, 0};
    for (int i = 0; i < argc; ++i) {
        const char *value;
        if ((value = value_of(argv[i], "password")) != NULL) {
            o.password = value;
        } else if ((value = value_of(argv[i], "info")) != NULL) {
            o.info = value;
        } else if ((value = value_of(argv[i], "prelim")) != NULL) {
            o.prelim = atoi(value);
        } else if ((value = value_of(argv[i], "update")) != NULL) {
            o.update = atoi(value);
        } else if (strcmp(argv[i], "new") == 0) {
            o.record_new = 1;
        } else if (strcmp(argv[i], "incomplete_update_once") == 0) {
            o.incomplete_update_once = 1;
        }
    }
    return o;
}

static int check_token(pam_handle_t *pamh, int item, const char *expected, int mismatch)
{
    const char *token = NULL;
    int retval = pam_get_authtok(pamh, item, &token, NULL);
    if (retval != PAM_SUCCESS) {
        return retval;
    }
    return strcmp(token, expected) == 0 ? PAM_SUCCESS : mismatch;
}

static int record_new_token(pam_handle_t *pamh)
{
    const char *token = NULL;
    int retval = pam_get_authtok(pamh, PAM_AUTHTOK, &token, NULL);
    if (retval != PAM_SUCCESS) {
        return retval;
    }
    char entry[600];
    snprintf(entry, sizeof entry, "PAM_TOKENS_NEW=%s", token);
    return pam_putenv(pamh, entry);
}

static int first_update(pam_handle_t *pamh)
{
    static int marker;
    const void *data = NULL;
    if (pam_get_data(pamh, "pam_tokens:update", &data) == PAM_SUCCESS) {
        return 0;
    }
    pam_set_data(pamh, "pam_tokens:update", &marker, NULL);
    return 1;
}

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    struct options o = read_options(argc, argv);
    if (o.info != NULL) {
        int retval = pam_info(pamh, "%s", o.info);
        if (retval != PAM_SUCCESS) {
            return retval;
        }
    }
    return o.password != NULL ? check_token(pamh, PAM_AUTHTOK, o.password, PAM_AUTH_ERR)
                               : PAM_SUCCESS;
}

int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    struct options o = read_options(argc, argv);
    if (o.info != NULL) {
        int retval = pam_info(pamh, "%s", o.info);
        if (retval != PAM_SUCCESS) {
            return retval;
        }
    }
    if (flags & PAM_PRELIM_CHECK) {
        if (o.password != NULL) {
            int retval = check_token(pamh, PAM_OLDAUTHTOK, o.password, PAM_AUTHTOK_ERR);
            if (retval != PAM_SUCCESS) {
                return retval;
            }
        }
        return o.prelim;
    }
    if (o.incomplete_update_once && first_update(pamh)) {
        return PAM_INCOMPLETE;
    }
    if (o.record_new) {
        int retval = record_new_token(pamh);
        if (retval != PAM_SUCCESS) {
            return retval;
        }
    }
    return o.update;
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}
