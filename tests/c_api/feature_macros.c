/* The preprocessor tests that Debian's PAM programs and modules make of
 * the headers (docs/decisions.md, "Feature macros"), one per macro: those
 * that describe this interface must be defined, those that a project's
 * configure script defines itself must not be (that the headers define
 * nothing else, no name of another implementation among it, is held by
 * header_macros.txt). Compiling this file is most of the test; the module's use of
 * pam_fail_delay under its macro, as a password-file module makes it, is
 * checked on the built object (nm: it must import the function). */
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#ifndef HAVE_PAM_FAIL_DELAY
#error "HAVE_PAM_FAIL_DELAY: modules would drop their failure delay"
#endif
#if !HAVE_PAM_FAIL_DELAY
#error "HAVE_PAM_FAIL_DELAY must also hold in #if"
#endif
/* What an autoconf check of the function writes: an identical
 * redefinition, which must compile without a warning. */
#define HAVE_PAM_FAIL_DELAY 1

#if !defined(PAM_EXTERN) || !defined(PAM_BAD_ITEM) || !defined(PAM_CONV_AGAIN) || \
    !defined(PAM_DATA_SILENT) || !defined(PAM_MAX_RESP_SIZE) || !defined(PAM_USER) || \
    !defined(PAM_TTY) || !defined(PAM_RUSER) || !defined(PAM_RHOST) || \
    !defined(PAM_AUTHTOK_RECOVERY_ERR)
#error "a constant that programs test for is missing"
#endif

/* Decided by the consumers' configure scripts from a link test; a header
 * definition would contradict a script that decided otherwise (and
 * compiled its own replacement). */
#if defined(HAVE_PAM_GETENV) || defined(HAVE_PAM_GETENVLIST) || defined(HAVE_PAM_PUTENV) || \
    defined(HAVE_PAM_SYSLOG) || defined(HAVE_PAM_VSYSLOG) || defined(HAVE_PAM_PROMPT) || \
    defined(HAVE_PAM_GET_AUTHTOK) || defined(HAVE_PAM_MODUTIL_GETPWNAM) || \
    defined(HAVE_PAM_MODUTIL_GETLOGIN) || defined(HAVE_PAM_MODUTIL_DROP_PRIV)
#error "a macro that configure scripts define is defined by the headers"
#endif

/* A wrong password, as a password-file module handles it. */
PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    (void)argc;
    (void)argv;
#ifdef HAVE_PAM_FAIL_DELAY
    pam_fail_delay(pamh, 2000000);
#endif
    return PAM_AUTH_ERR;
}
