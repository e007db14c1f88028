// The six operations a stack can run, described once: the chain each one
// walks, the module entry symbol it calls, the word it puts in log lines,
// and the audit record it writes. Everything that differs by operation reads
// this table instead of a switch of its own. (log/pam_syslog.cpp ships as a
// stand-alone object and keeps a private copy of the log words; a unit test
// holds that copy to this table.)
#ifndef LIBPAM_PAM_OPERATIONS_H
#define LIBPAM_PAM_OPERATIONS_H

#include "record/pam_handler.h"

// User-message record types of the Linux audit system.
enum : int {
    RECORD_USER_AUTH = 1100,
    RECORD_USER_ACCT = 1101,
    RECORD_CRED_ACQ = 1103,
    RECORD_CRED_DISP = 1104,
    RECORD_USER_START = 1105,
    RECORD_USER_END = 1106,
    RECORD_USER_CHAUTHTOK = 1108,
    RECORD_USER_ERR = 1109,
    RECORD_CRED_REFR = 1110,
};

struct stack_operation {
    int choice;                     // CHOICE_*, also the index + 1 in the table
    int module_type;                // TYPE_* of the configuration lines that fill the chain
    handler *chain_set::*chain;     // the chain it walks
    const char *entry_symbol;       // the module function it calls
    const char *log_word;           // the operation word of a module's log prefix
    int audit_type;                 // its audit record (setcred's depends on the flags)
    const char *audit_text;         // the operation text of that record
    const char *name;               // the word tools name it by ("open_session")
    int partner;                    // CHOICE_* whose recorded results its walk
                                    // replays (0: it records its own)
};

inline constexpr stack_operation kPamOperations[] = {
    {CHOICE_AUTHENTICATE, TYPE_AUTH, &chain_set::authenticate, "pam_sm_authenticate", "auth",
     RECORD_USER_AUTH, "authentication", "auth", 0},
    {CHOICE_SETCRED, TYPE_AUTH, &chain_set::setcred, "pam_sm_setcred", "setcred",
     RECORD_CRED_ACQ, "setcred", "setcred", CHOICE_AUTHENTICATE},
    {CHOICE_ACCT_MGMT, TYPE_ACCOUNT, &chain_set::acct_mgmt, "pam_sm_acct_mgmt", "account",
     RECORD_USER_ACCT, "accounting", "account", 0},
    {CHOICE_OPEN_SESSION, TYPE_SESSION, &chain_set::open_session, "pam_sm_open_session",
     "session", RECORD_USER_START, "session_open", "open_session", 0},
    {CHOICE_CLOSE_SESSION, TYPE_SESSION, &chain_set::close_session, "pam_sm_close_session",
     "session", RECORD_USER_END, "session_close", "close_session", CHOICE_OPEN_SESSION},
    {CHOICE_CHAUTHTOK, TYPE_PASSWORD, &chain_set::chauthtok, "pam_sm_chauthtok", "chauthtok",
     RECORD_USER_CHAUTHTOK, "chauthtok", "password", 0},
};

// Whether the walk of `choice` acts on the results its partner recorded.
constexpr bool operation_replays_partner(int choice)
{
    for (const stack_operation &op : kPamOperations) {
        if (op.choice == choice) {
            return op.partner != 0;
        }
    }
    return false;
}

// The entry of `choice`, or null for a number that names no operation.
constexpr const stack_operation *operation_for_choice(int choice)
{
    for (const stack_operation &op : kPamOperations) {
        if (op.choice == choice) {
            return &op;
        }
    }
    return nullptr;
}

// Calls visit(head) with a reference to every chain head of `set`.
template <typename Visit>
void visit_chains(chain_set &set, Visit visit)
{
    for (const stack_operation &op : kPamOperations) {
        visit(set.*op.chain);
    }
}

#endif
