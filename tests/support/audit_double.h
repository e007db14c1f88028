// libaudit double: audit_open, audit_log_acct_message and audit_close are
// recorded, with scripted results and errno. By default opening succeeds
// and every send succeeds, so tests can read the records.
#ifndef TESTS_SUPPORT_AUDIT_DOUBLE_H
#define TESTS_SUPPORT_AUDIT_DOUBLE_H

#include <string>
#include <vector>

namespace auditdbl {

struct Record {
    int fd;
    int type;
    std::string op;       // operation text, e.g. "PAM:authentication grantors=x"
    std::string acct;     // "(null)" when null
    unsigned int id;
    std::string host;     // "(null)" when null
    std::string tty;      // "(null)" when null
    int result;
    bool pgname_null;
    bool addr_null;
};

void reset();  // default behaviour, no records
// audit_open returns `fd`; when fd < 0 it sets errno to `err`.
void script_open(int fd, int err = 0);
// audit_log_acct_message returns `result` (negative is a failure).
void script_send(int result);
// Sends alternate between the two results, starting with `first`.
void script_sends(int first, int second);
std::vector<Record> records();
int opens();
int closes();

}  // namespace auditdbl

#endif
