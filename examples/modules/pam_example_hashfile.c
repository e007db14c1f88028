/*
 * pam_example_hashfile: asks for the password and grants authentication
 * when it matches the user's hash in a file.
 *
 * Shows a module that checks a typed secret: the password comes from
 * pam_get_authtok (which asks through the application's conversation, or
 * takes the token an earlier module stored), the check from crypt_rn, so
 * the file holds hashes and never a password. Arguments:
 *   file=<path>   the hash file (required): lines "<user> <crypt hash>"
 *                 (hashes as made by e.g. "mkpasswd" or "openssl passwd -6"),
 *                 lines starting with '#' are comments
 * User names match exactly: pam_modutil_search_key ignores case, which
 * would let "Alice" in with alice's password.
 * A user without a line is asked for a password all the same, so the prompt
 * does not tell who has an account; the answer is then refused.
 */
#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

static const char *option_value(int argc, const char **argv, const char *name)
{
    size_t len = strlen(name);
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') {
            return argv[i] + len + 1;
        }
    }
    return NULL;
}

/* The hash on the user's line of the file, a copy the caller frees; null
 * when the user has no line or the file cannot be read. */
static char *stored_hash_of(pam_handle_t *pamh, const char *file, const char *user)
{
    size_t user_length = strlen(user);
    if (user_length == 0) {
        return NULL;
    }
    FILE *stream = fopen(file, "re");
    if (stream == NULL) {
        pam_syslog(pamh, LOG_ERR, "cannot open %s", file);
        return NULL;
    }
    char *hash = NULL;
    char *line = NULL;
    size_t capacity = 0;
    while (hash == NULL && getline(&line, &capacity, stream) != -1) {
        if (line[0] == '#' || strncmp(line, user, user_length) != 0 || line[user_length] != ' ') {
            continue;
        }
        const char *value = line + user_length + strspn(line + user_length, " ");
        hash = strndup(value, strcspn(value, " \r\n"));
    }
    free(line);
    fclose(stream);
    return hash;
}

/* Hashing state holds traces of the password: cleared through a volatile
 * pointer, which the compiler may not drop as a dead store before free. */
static void wipe(void *memory, size_t size)
{
    volatile unsigned char *bytes = memory;
    while (size-- > 0) {
        *bytes++ = 0;
    }
}

/* Compares every byte whatever the first difference, so the time taken
 * does not tell how much of a guess was right. */
static int same_text(const char *a, const char *b)
{
    size_t length = strlen(a);
    if (length != strlen(b)) {
        return 0;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference |= (unsigned char)(a[i] ^ b[i]);
    }
    return difference == 0;
}

static int password_matches(const char *password, const char *stored_hash)
{
    struct crypt_data *data = calloc(1, sizeof *data);
    if (data == NULL) {
        return 0;
    }
    /* crypt_rn gives NULL, never a failure string, for a hash it cannot
     * read: a damaged line refuses. */
    const char *computed = crypt_rn(password, stored_hash, data, (int)sizeof *data);
    int matches = computed != NULL && same_text(computed, stored_hash);
    wipe(data, sizeof *data);
    free(data);
    return matches;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    const char *file = option_value(argc, argv, "file");
    if (file == NULL) {
        pam_syslog(pamh, LOG_ERR, "no file= argument");
        return PAM_SERVICE_ERR;
    }
    const char *user = NULL;
    int result = pam_get_user(pamh, &user, NULL);
    if (result != PAM_SUCCESS) {
        return result;
    }
    const char *password = NULL;
    result = pam_get_authtok(pamh, PAM_AUTHTOK, &password, NULL);
    if (result != PAM_SUCCESS) {
        return result;
    }
    char *stored_hash = stored_hash_of(pamh, file, user);
    int granted = stored_hash != NULL && password_matches(password, stored_hash);
    free(stored_hash);
    if (!granted) {
        pam_syslog(pamh, LOG_NOTICE, "wrong password for %s", user);
    }
    return granted ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    /* Nothing to establish: authentication alone decides. */
    return PAM_SUCCESS;
}
