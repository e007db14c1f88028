// Every function that takes a handle, exported or internal, called with a
// null one: the answer each gives, whether it writes the null-handle line
// naming itself, and that none of them reaches the audit system. One
// table, so a function added to the library is one row here. pam_start and
// pam_start_confdir take no handle (their null output pointer is tested
// with them), nor do pam_modutil_read, pam_modutil_write and
// pam_modutil_sanitize_helper_fds; pam_modutil_cleanup and the group
// membership checks take one only to pass on, tested with their lookups.
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <security/pam_modutil.h>
#include <syslog.h>

#include <cstdarg>
#include <functional>
#include <string>

#include "action_table.h"
#include "audit_double.h"
#include "log_capture.h"
#include "pam_internal.h"

namespace {

struct NullHandleCase {
    const char *function;
    std::function<int()> call;  // the call's answer as an int (0/1 for a pointer: null or not)
    int answer;
    bool logs_null_handle;  // writes "pam <function>: NULL pam handle passed"
};

int is_set(const void *p) { return p != nullptr ? 1 : 0; }

// A refused prompt leaves the caller's answer pointer empty: -1 otherwise.
int answer_left_empty(int rc, const char *response) { return response == nullptr ? rc : -1; }

__attribute__((format(printf, 1, 2))) int vprompt_null(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *response = nullptr;
    int rc = pam_vprompt(nullptr, PAM_PROMPT_ECHO_ON, &response, fmt, args);
    va_end(args);
    return answer_left_empty(rc, response);
}

std::vector<NullHandleCase> cases()
{
    static const void *item = nullptr;
    static const char *text = nullptr;
    static char *response = nullptr;
    return {
        {"pam_end", [] { return pam_end(nullptr, PAM_SUCCESS); }, PAM_SYSTEM_ERR, true},
        {"pam_authenticate", [] { return pam_authenticate(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_setcred", [] { return pam_setcred(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_acct_mgmt", [] { return pam_acct_mgmt(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_open_session", [] { return pam_open_session(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_close_session", [] { return pam_close_session(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_chauthtok", [] { return pam_chauthtok(nullptr, 0); }, PAM_SYSTEM_ERR, true},
        {"pam_fail_delay", [] { return pam_fail_delay(nullptr, 1000); }, PAM_SYSTEM_ERR, true},
        {"pam_set_item", [] { return pam_set_item(nullptr, PAM_USER, "x"); }, PAM_SYSTEM_ERR, true},
        {"pam_get_item", [] { return pam_get_item(nullptr, PAM_USER, &item); }, PAM_SYSTEM_ERR,
         true},
        {"pam_get_user", [] { return pam_get_user(nullptr, &text, nullptr); }, PAM_SYSTEM_ERR,
         true},
        {"pam_putenv", [] { return pam_putenv(nullptr, "A=1"); }, PAM_ABORT, true},
        {"pam_getenv", [] { return is_set(pam_getenv(nullptr, "A")); }, 0, true},
        {"pam_getenvlist", [] { return is_set(pam_getenvlist(nullptr)); }, 0, true},
        {"pam_set_data", [] { return pam_set_data(nullptr, "A", nullptr, nullptr); },
         PAM_SYSTEM_ERR, true},
        {"pam_get_data", [] { return pam_get_data(nullptr, "A", &item); }, PAM_SYSTEM_ERR, true},
        {"pam_audit_message", [] { return pam_audit_message(nullptr, 1100, "t", PAM_SUCCESS); },
         PAM_SYSTEM_ERR, true},
        {"pam_prompt",
         [] {
             response = nullptr;
             return answer_left_empty(
                 pam_prompt(nullptr, PAM_PROMPT_ECHO_ON, &response, "%s", "x"), response);
         },
         PAM_SYSTEM_ERR, true},
        {"pam_vprompt", [] { return vprompt_null("%s", "x"); }, PAM_SYSTEM_ERR, true},
        {"pam_info", [] { return pam_info(nullptr, "%s", "x"); }, PAM_SYSTEM_ERR, true},
        {"pam_error", [] { return pam_error(nullptr, "%s", "x"); }, PAM_SYSTEM_ERR, true},
        {"pam_get_authtok", [] { return pam_get_authtok(nullptr, PAM_AUTHTOK, &text, nullptr); },
         PAM_SYSTEM_ERR, true},
        {"pam_get_authtok_verify",
         [] { return pam_get_authtok_verify(nullptr, &text, nullptr); }, PAM_SYSTEM_ERR, true},
        {"pam_get_authtok_noverify",
         [] { return pam_get_authtok_noverify(nullptr, &text, nullptr); }, PAM_SYSTEM_ERR, true},
        // The module utilities answer a null handle as "not found", quietly.
        {"pam_modutil_getpwnam",
         [] { return is_set(pam_modutil_getpwnam(nullptr, "no-such-user-pam-test")); }, 0, false},
        {"pam_modutil_getpwuid", [] { return is_set(pam_modutil_getpwuid(nullptr, 4294967294u)); },
         0, false},
        {"pam_modutil_getgrnam",
         [] { return is_set(pam_modutil_getgrnam(nullptr, "no-such-group-pam-test")); }, 0,
         false},
        {"pam_modutil_search_key",
         [] { return is_set(pam_modutil_search_key(nullptr, "/nonexistent/pam-test", "k")); }, 0,
         false},
        {"pam_modutil_getgrgid", [] { return is_set(pam_modutil_getgrgid(nullptr, 4294967294u)); },
         0, false},
        {"pam_modutil_getlogin", [] { return is_set(pam_modutil_getlogin(nullptr)); }, 0, false},
        {"pam_modutil_check_user_in_passwd",
         [] { return pam_modutil_check_user_in_passwd(nullptr, "alice", "/nonexistent/pam-test"); },
         PAM_SERVICE_ERR, false},
        // A null handle is a valid argument to these: text with no handle's help.
        {"pam_strerror", [] { return is_set(pam_strerror(nullptr, PAM_SUCCESS)); }, 1, false},
        {"pam_syslog", [] { pam_syslog(nullptr, LOG_ERR, "x"); return 0; }, 0, false},
        // Internal functions the entry points hand a handle to.
        {"_pam_dispatch", [] { return _pam_dispatch(nullptr, 0, CHOICE_AUTHENTICATE); },
         PAM_SYSTEM_ERR, true},
        {"_pam_init_handlers", [] { return _pam_init_handlers(nullptr); }, PAM_SYSTEM_ERR, true},
        // The argument block passes to the callee even when it refuses the
        // call: the leak checkers see it released.
        {"_pam_add_handler",
         [] {
             char **argv = nullptr;
             int argc = 0;
             const int size = pam_mkargv("x y", &argv, &argc);
             ActionTable actions = action_table(ACTION_OK);
             return _pam_add_handler(nullptr, HANDLER_MODULE, 0, 0, TYPE_AUTH, actions.data(),
                                     "pam_script.so", argc, argv, size);
         },
         PAM_SYSTEM_ERR, true},
        {"_pam_free_handlers", [] { return _pam_free_handlers(nullptr); }, PAM_SYSTEM_ERR, true},
        {"_pam_load_module",
         [] { return is_set(_pam_load_module(nullptr, "pam_script.so", HANDLER_MODULE)); }, 0,
         false},
        {"_pam_make_env", [] { return _pam_make_env(nullptr); }, PAM_ABORT, true},
        {"_pam_free_data", [] { _pam_free_data(nullptr, PAM_SUCCESS); return 0; }, 0, true},
    };
}

}  // namespace

TEST(NullHandle, EveryFunctionTakingAHandleAnswersANullOne)
{
    for (const NullHandleCase &c : cases()) {
        logcap::clear();
        auditdbl::reset();
        EXPECT_EQ(c.call(), c.answer) << c.function;
        EXPECT_EQ(auditdbl::opens(), 0) << c.function;
        const std::string line = std::string("pam ") + c.function + ": NULL pam handle passed";
        EXPECT_EQ(logcap::has(LOG_ERR, line), c.logs_null_handle)
            << c.function << "\n" << logcap::dump();
    }
}
