/*
 * Types and constants shared by applications and modules.
 *
 * This header is included by <security/pam_appl.h> and <security/pam_modules.h>;
 * it compiles as C (C99 and later) and as C++.
 */
#ifndef SECURITY__PAM_TYPES_H
#define SECURITY__PAM_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a function that the shared library exports. */
#if defined(__GNUC__) || defined(__clang__)
#define PAM_API __attribute__((visibility("default")))
#define PAM_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PAM_API
#define PAM_FORMAT(fmt_index, first_arg)
#endif

/* The transaction handle; opaque to applications and modules. */
typedef struct pam_handle pam_handle_t;

/* Result codes: every operation, module entry function and conversation
 * returns one of these. */
#define PAM_SUCCESS 0
#define PAM_OPEN_ERR 1
#define PAM_SYMBOL_ERR 2
#define PAM_SERVICE_ERR 3
#define PAM_SYSTEM_ERR 4
#define PAM_BUF_ERR 5
#define PAM_PERM_DENIED 6
#define PAM_AUTH_ERR 7
#define PAM_CRED_INSUFFICIENT 8
#define PAM_AUTHINFO_UNAVAIL 9
#define PAM_USER_UNKNOWN 10
#define PAM_MAXTRIES 11
#define PAM_NEW_AUTHTOK_REQD 12
#define PAM_ACCT_EXPIRED 13
#define PAM_SESSION_ERR 14
#define PAM_CRED_UNAVAIL 15
#define PAM_CRED_EXPIRED 16
#define PAM_CRED_ERR 17
#define PAM_NO_MODULE_DATA 18
#define PAM_CONV_ERR 19
#define PAM_AUTHTOK_ERR 20
#define PAM_AUTHTOK_RECOVERY_ERR 21
#define PAM_AUTHTOK_LOCK_BUSY 22
#define PAM_AUTHTOK_DISABLE_AGING 23
#define PAM_TRY_AGAIN 24
#define PAM_IGNORE 25
#define PAM_ABORT 26
#define PAM_AUTHTOK_EXPIRED 27
#define PAM_MODULE_UNKNOWN 28
#define PAM_BAD_ITEM 29
#define PAM_CONV_AGAIN 30
#define PAM_INCOMPLETE 31
/* Number of result codes; the size of every handler's action table. */
#define PAM_RESULT_COUNT 32
/* Conventional spelling of the same count. */
#define _PAM_RETURN_VALUES PAM_RESULT_COUNT

/* Item codes for pam_set_item / pam_get_item. */
#define PAM_SERVICE 1
#define PAM_USER 2
#define PAM_TTY 3
#define PAM_RHOST 4
#define PAM_CONV 5
#define PAM_AUTHTOK 6
#define PAM_OLDAUTHTOK 7
#define PAM_RUSER 8
#define PAM_USER_PROMPT 9
#define PAM_DELAY_FN 10
#define PAM_XDISPLAY 11
#define PAM_X_DISPLAY PAM_XDISPLAY
#define PAM_XAUTHDATA 12
#define PAM_X_AUTH PAM_XAUTHDATA
#define PAM_AUTHTOK_TYPE 13
#define PAM_TOKEN_TYPE PAM_AUTHTOK_TYPE

/* Message styles of the conversation. */
#define PAM_PROMPT_ECHO_OFF 1
#define PAM_PROMPT_ECHO_ON 2
#define PAM_ERROR_MSG 3
#define PAM_TEXT_INFO 4

/* Flags. */
#define PAM_SILENT 0x8000
#define PAM_DISALLOW_NULL_AUTHTOK 0x0001
#define PAM_ESTABLISH_CRED 0x0002
#define PAM_DELETE_CRED 0x0004
#define PAM_REINITIALIZE_CRED 0x0008
#define PAM_REFRESH_CRED 0x0010
#define PAM_CHANGE_EXPIRED_AUTHTOK 0x0020
#define PAM_UPDATE_AUTHTOK 0x2000
#define PAM_PRELIM_CHECK 0x4000
#define PAM_DATA_SUPERSEDED 0x20000000
#define PAM_DATA_SILENT 0x40000000

/* Limits of the conversation. */
#define PAM_MAX_NUM_MSG 32
#define PAM_MAX_MSG_SIZE 512
#define PAM_MAX_RESP_SIZE 512

/* One message sent to the conversation function. */
struct pam_message {
    int msg_style;   /* PAM_PROMPT_ECHO_OFF ... PAM_TEXT_INFO */
    const char *msg; /* text to show */
};

/* One answer of the conversation function. Both the array and each resp
 * are allocated with malloc by the conversation; the library takes
 * ownership, wipes and frees them. */
struct pam_response {
    char *resp;
    int resp_retcode; /* not read by the library */
};

/* The application's conversation record; the library keeps its own copy. */
struct pam_conv {
    int (*conv)(int num_msg, const struct pam_message **msg,
                struct pam_response **resp, void *appdata_ptr);
    void *appdata_ptr;
};

/* Value of item PAM_X_AUTH. The library keeps its own copies of name and
 * data, and wipes them when they are replaced or the handle ends. */
struct pam_x_auth_record {
    int name_len;
    char *name;
    int data_len;
    char *data;
};
/* Conventional spelling of the same record. */
#define pam_xauth_data pam_x_auth_record

/* Signature of the application's failure-delay function (item PAM_DELAY_FN). */
typedef void (*pam_delay_fn_t)(int retval, unsigned int usec_delay, void *appdata_ptr);

/* A result code's message; the string belongs to the library. The handle
 * is not used and may be null. */
PAM_API const char *pam_strerror(pam_handle_t *pamh, int errnum);

#ifdef __cplusplus
}
#endif

#endif /* SECURITY__PAM_TYPES_H */
