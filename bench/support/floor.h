// The floors: the work a stack cannot do without, done by hand with no
// framework around it. The configuration files are read line by line
// (not parsed), the modules opened, their symbols resolved and closed, the
// module functions called through a plain array, and the audit records
// sent with the same libaudit calls and texts as the library's.
#ifndef BENCH_SUPPORT_FLOOR_H
#define BENCH_SUPPORT_FLOOR_H

#include <security/pam_modules.h>

#include <string>
#include <vector>

#include "bench_stack.h"

namespace benchfloor {

using module_fn = int (*)(pam_handle_t *pamh, int flags, int argc, const char **argv);

// One handler of a plain chain: the function and the arguments of its line.
struct Call {
    module_fn fn;
    int argc;
    const char **argv;
};

// A stack resolved once into plain data the floors walk.
class Plan {
public:
    Plan(const benchstack::Stack &stack, std::string user);
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    // Reads every configuration file of the stack line by line into a
    // 1024-byte buffer; returns the number of lines read.
    long read_files() const;
    // Opens the modules, resolves both auth symbols of every line, calls
    // the authenticate chain and sends its record, calls the set-credentials
    // chain and sends its record, closes the modules. PAM_SUCCESS when every
    // step worked.
    int transaction() const;
    // Resolves every line's authenticate function into `calls` from loader
    // handles that the caller keeps open.
    bool resolve_authenticate(const std::vector<void *> &modules, std::vector<Call> &calls) const;
    // Calls each function of `calls` with the handle and flags, then sends
    // the authentication record: the floor of one dispatch.
    int dispatch(pam_handle_t *pamh, const std::vector<Call> &calls) const;
    // Opens the stack's modules in module order; empty when one fails.
    std::vector<void *> open_modules() const;

private:
    // Sends one record as the library does: operation "PAM:<word>
    // grantors=<names>" when every handler succeeded, "?" otherwise.
    int send_record(int type, const char *word, bool succeeded) const;

    std::vector<std::string> files_;
    std::vector<std::string> module_paths_;
    std::vector<int> line_modules_;
    std::vector<std::vector<const char *>> line_argv_;
    std::vector<std::vector<std::string>> line_args_;
    std::string grantors_;  // the names of every module line, comma-joined
    std::string user_;
};

// Calls every function of a plain chain; true when all succeeded.
bool call_chain(pam_handle_t *pamh, int flags, const Call *calls, size_t count);

}  // namespace benchfloor

#endif
