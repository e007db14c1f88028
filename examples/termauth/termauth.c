/*
 * termauth: a complete terminal program on the PAM library. It asks the
 * user on the terminal (through misc_conv), checks the account, opens a
 * session, and closes it again.
 *
 *   termauth SERVICE USER [CONFDIR]
 *
 * CONFDIR, when given, is the only directory the service's configuration is
 * read from. Exits 0 when the user was let in, 1 when refused, 2 on bad use.
 *
 * Build:  cc -o termauth termauth.c $(pkg-config --cflags --libs pam_misc)
 */
#include <stdio.h>

#include <security/pam_appl.h>
#include <security/pam_misc.h>

static int refuse(pam_handle_t *pamh, const char *step, int rc)
{
    fprintf(stderr, "termauth: %s: %s\n", step, pam_strerror(pamh, rc));
    pam_end(pamh, rc);
    return 1;
}

int main(int argc, char **argv)
{
    struct pam_conv conv = {misc_conv, NULL};
    pam_handle_t *pamh = NULL;
    int rc;

    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: termauth SERVICE USER [CONFDIR]\n");
        return 2;
    }
    if (argc == 4)
        rc = pam_start_confdir(argv[1], argv[2], &conv, argv[3], &pamh);
    else
        rc = pam_start(argv[1], argv[2], &conv, &pamh);
    if (rc != PAM_SUCCESS) {
        fprintf(stderr, "termauth: start: %s\n", pam_strerror(pamh, rc));
        return 1;
    }

    rc = pam_authenticate(pamh, 0);
    if (rc != PAM_SUCCESS)
        return refuse(pamh, "authenticate", rc);
    rc = pam_acct_mgmt(pamh, 0);
    if (rc != PAM_SUCCESS)
        return refuse(pamh, "account", rc);
    rc = pam_setcred(pamh, PAM_ESTABLISH_CRED);
    if (rc != PAM_SUCCESS)
        return refuse(pamh, "credentials", rc);
    rc = pam_open_session(pamh, 0);
    if (rc != PAM_SUCCESS) {
        pam_setcred(pamh, PAM_DELETE_CRED);
        return refuse(pamh, "session", rc);
    }

    printf("termauth: welcome, %s\n", argv[2]);
    /* ... the user's session runs here ... */

    rc = pam_close_session(pamh, 0);
    pam_setcred(pamh, PAM_DELETE_CRED);
    pam_end(pamh, rc);
    return rc == PAM_SUCCESS ? 0 : 1;
}
