/*
 * pam_unlinked: built as modules often are on Linux, calling back into the
 * library without naming libpam.so.0 among its needed libraries. Every pam_*
 * reference is left to the library that loads it. Its authenticate entry
 * uses an item, the failure delay, logging and the environment, and leaves
 * PAM_UNLINKED_RAN=yes in the handle's environment to show that it ran.
 */
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <errno.h>
#include <stddef.h>
#include <syslog.h>

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const void *service = NULL;
    (void)flags;
    (void)argc;
    (void)argv;
    if (pam_get_item(pamh, PAM_SERVICE, &service) != PAM_SUCCESS || service == NULL) {
        return PAM_SYSTEM_ERR;
    }
    if (pam_fail_delay(pamh, 0) != PAM_SUCCESS) {
        return PAM_SYSTEM_ERR;
    }
    errno = ENOENT;
    pam_syslog(pamh, LOG_NOTICE, "running for %s: %m", (const char *)service);
    return pam_putenv(pamh, "PAM_UNLINKED_RAN=yes");
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}
