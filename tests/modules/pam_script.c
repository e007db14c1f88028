/*
 * pam_script: a test module that does what its configuration arguments say.
 * Dispatch, end-to-end and extension tests script their stacks with it.
 *
 * Arguments (any order; a later one overrides an earlier one):
 *   auth=<code> setcred=<code> acct=<code> open=<code> close=<code> chauthtok=<code>
 *                     result of that entry function (pam_sm_authenticate,
 *                     pam_sm_setcred, pam_sm_acct_mgmt, pam_sm_open_session,
 *                     pam_sm_close_session, pam_sm_chauthtok)
 *   default=<code>    result of every function not scripted (otherwise PAM_SUCCESS)
 *                     <code> is a number 0..31 or a result token: success,
 *                     auth_err, ignore, incomplete, perm_denied, ...
 *   name=<x>          turns on the call record (below) and names this line in it
 *   incomplete_once   the first call of each function on a handle returns
 *                     PAM_INCOMPLETE; later calls go on as scripted (the state
 *                     is kept with pam_set_data under "pam_script:<name>:<function>")
 *   delay=<usec>      calls pam_fail_delay(pamh, usec)
 *   get_user          calls pam_get_user(pamh, &user, NULL) and returns its
 *                     result if it fails; a conversation that asks to be
 *                     called again (PAM_CONV_AGAIN) ends the call
 *                     PAM_INCOMPLETE, so the application can resume it
 *   set_token=<text>  calls pam_set_item(pamh, PAM_AUTHTOK, text) and returns
 *                     its result if it fails
 *   log=<text>        writes <text> with pam_syslog at LOG_ERR
 *
 * Order within one call: record, log, delay, incomplete_once, get_user,
 * set_token, then the scripted result.
 *
 * Call record: with name=<x>, each call first appends "<x>:<function>:<flags>"
 * (function as in the argument names above, flags in decimal) to the
 * handle's environment variable PAM_SCRIPT_CALLS, entries separated by ',';
 * read the order of calls with pam_getenv(pamh, "PAM_SCRIPT_CALLS").
 *
 * An unknown argument or a bad code is logged at LOG_ERR as
 * "pam_script: bad argument <arg>" and the call returns PAM_SERVICE_ERR.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_modules.h>

#define SCRIPT_CALLS "PAM_SCRIPT_CALLS"

static const char *const result_tokens[PAM_RESULT_COUNT] = {
    "success", "open_err", "symbol_err", "service_err", "system_err", "buf_err",
    "perm_denied", "auth_err", "cred_insufficient", "authinfo_unavail", "user_unknown",
    "maxtries", "new_authtok_reqd", "acct_expired", "session_err", "cred_unavail",
    "cred_expired", "cred_err", "no_module_data", "conv_err", "authtok_err",
    "authtok_recover_err", "authtok_lock_busy", "authtok_disable_aging", "try_again",
    "ignore", "abort", "authtok_expired", "module_unknown", "bad_item", "conv_again",
    "incomplete"};

struct script {
    int result;
    int result_set;
    int fallback;
    const char *name;
    int incomplete_once;
    long delay;
    int get_user;
    const char *set_token;
    const char *log;
};

static int parse_code(const char *text, int *code)
{
    char *end = NULL;
    long number = strtol(text, &end, 10);
    if (*text != '\0' && *end == '\0') {
        if (number < 0 || number >= PAM_RESULT_COUNT) {
            return 0;
        }
        *code = (int)number;
        return 1;
    }
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        if (strcmp(text, result_tokens[i]) == 0) {
            *code = i;
            return 1;
        }
    }
    return 0;
}

/* The value of "<key>=<value>", or NULL when arg is not of that key. */
static const char *value_of(const char *arg, const char *key)
{
    size_t length = strlen(key);
    if (strncmp(arg, key, length) == 0 && arg[length] == '=') {
        return arg + length + 1;
    }
    return NULL;
}

static int read_arg(struct script *s, const char *function, const char *arg)
{
    const char *value;
    if ((value = value_of(arg, function)) != NULL) {
        s->result_set = 1;
        return parse_code(value, &s->result);
    }
    if ((value = value_of(arg, "default")) != NULL) {
        return parse_code(value, &s->fallback);
    }
    static const char *const functions[] = {"auth", "setcred", "acct", "open", "close",
                                            "chauthtok"};
    for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        if ((value = value_of(arg, functions[i])) != NULL) {
            int ignored;
            return parse_code(value, &ignored); /* another function's result */
        }
    }
    if ((value = value_of(arg, "name")) != NULL) {
        s->name = value;
        return 1;
    }
    if ((value = value_of(arg, "delay")) != NULL) {
        char *end = NULL;
        s->delay = strtol(value, &end, 10);
        return *value != '\0' && *end == '\0' && s->delay >= 0;
    }
    if ((value = value_of(arg, "set_token")) != NULL) {
        s->set_token = value;
        return 1;
    }
    if ((value = value_of(arg, "log")) != NULL) {
        s->log = value;
        return 1;
    }
    if (strcmp(arg, "incomplete_once") == 0) {
        s->incomplete_once = 1;
        return 1;
    }
    if (strcmp(arg, "get_user") == 0) {
        s->get_user = 1;
        return 1;
    }
    return 0;
}

static void record_call(pam_handle_t *pamh, const char *name, const char *function, int flags)
{
    const char *old = pam_getenv(pamh, SCRIPT_CALLS);
    size_t size = sizeof SCRIPT_CALLS + (old != NULL ? strlen(old) : 0) + strlen(name) +
                  strlen(function) + 32;
    char *entry = malloc(size);
    if (entry == NULL) {
        return;
    }
    snprintf(entry, size, "%s=%s%s%s:%s:%d", SCRIPT_CALLS, old != NULL ? old : "",
             old != NULL && *old != '\0' ? "," : "", name, function, flags);
    pam_putenv(pamh, entry);
    free(entry);
}

/* 1 when this is the first call of `function` on this handle. */
static int first_call(pam_handle_t *pamh, const char *name, const char *function)
{
    static int marker;
    char key[256];
    const void *data = NULL;
    snprintf(key, sizeof key, "pam_script:%s:%s", name, function);
    if (pam_get_data(pamh, key, &data) == PAM_SUCCESS) {
        return 0;
    }
    pam_set_data(pamh, key, &marker, NULL);
    return 1;
}

static int run(pam_handle_t *pamh, const char *function, int flags, int argc, const char **argv)
{
    struct script s = {PAM_SUCCESS, 0, PAM_SUCCESS, NULL, 0, -1, 0, NULL, NULL};
    for (int i = 0; i < argc; ++i) {
        if (!read_arg(&s, function, argv[i])) {
            pam_syslog(pamh, LOG_ERR, "pam_script: bad argument %s", argv[i]);
            return PAM_SERVICE_ERR;
        }
    }
    if (s.name != NULL) {
        record_call(pamh, s.name, function, flags);
    }
    if (s.log != NULL) {
        pam_syslog(pamh, LOG_ERR, "%s", s.log);
    }
    if (s.delay >= 0) {
        pam_fail_delay(pamh, (unsigned int)s.delay);
    }
    if (s.incomplete_once && first_call(pamh, s.name != NULL ? s.name : "script", function)) {
        return PAM_INCOMPLETE;
    }
    if (s.get_user) {
        const char *user = NULL;
        int retval = pam_get_user(pamh, &user, NULL);
        if (retval == PAM_CONV_AGAIN) {
            return PAM_INCOMPLETE;
        }
        if (retval != PAM_SUCCESS) {
            return retval;
        }
    }
    if (s.set_token != NULL) {
        int retval = pam_set_item(pamh, PAM_AUTHTOK, s.set_token);
        if (retval != PAM_SUCCESS) {
            return retval;
        }
    }
    return s.result_set ? s.result : s.fallback;
}

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "auth", flags, argc, argv);
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "setcred", flags, argc, argv);
}

int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "acct", flags, argc, argv);
}

int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "open", flags, argc, argv);
}

int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "close", flags, argc, argv);
}

int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return run(pamh, "chauthtok", flags, argc, argv);
}
