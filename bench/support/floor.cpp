/*
 * Replays the work of a PAM stack by hand. The Plan constructor flattens a stack into paths,
 * module numbers, argument arrays and a joined name list, which later calls only read.
 * transaction() goes the whole way from reading files to closing modules, while open_modules(),
 * resolve_authenticate() and dispatch(), used in that order, let a caller keep the handles and
 * resolved calls between dispatches. Both routes run handlers through call_chain() and get their
 * PAM status from send_record().
 */
#include "floor.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "audit_noop.h"

namespace benchfloor {

namespace {

// The largest chain a transaction floor resolves on the stack.
constexpr size_t kMaxTransactionLines = 32;
constexpr int kRecordUserAuth = 1100;
constexpr int kRecordCredAcq = 1103;
// All bits set, the "no id" value: records name the account by text instead.
constexpr unsigned int kNoId = ~0u;

long read_lines(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return -1;
    }
    char line[1024];
    long count = 0;
    // fgets stops at 1023 characters, so a longer line adds more than one to the count.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ++count;
    }
    std::fclose(f);
    return count;
}

module_fn resolve(void *module, const char *symbol)
{
    return reinterpret_cast<module_fn>(dlsym(module, symbol));
}

}  // namespace

bool call_chain(pam_handle_t *pamh, int flags, const Call *calls, size_t count)
{
    // A failure is remembered but does not end the loop, so the handlers after it still run. An
    // empty chain counts as success.
    bool all_succeeded = true;
    for (size_t i = 0; i < count; ++i) {
        if (calls[i].fn(pamh, flags, calls[i].argc, calls[i].argv) != PAM_SUCCESS) {
            all_succeeded = false;
        }
    }
    return all_succeeded;
}

Plan::Plan(const benchstack::Stack &stack, std::string user)
    : files_(stack.files), user_(std::move(user))
{
    for (int m = 0; m < benchstack::kModuleCount; ++m) {
        module_paths_.push_back(benchstack::module_path(m));
    }
    for (const benchstack::ModuleLine &line : stack.auth_lines) {
        line_modules_.push_back(line.module);
        line_args_.push_back(line.args);
        // A module used by several lines is named once per line: two lines of bench_alpha give
        // "bench_alpha,bench_alpha".
        if (!grantors_.empty()) {
            grantors_ += ",";
        }
        grantors_ += benchstack::module_name(line.module);
    }
    // The argv entries point into the strings of line_args_, so those must stay unchanged for the
    // plan's lifetime. A copied plan would still point into its source, hence the deleted copy
    // operations.
    for (const std::vector<std::string> &args : line_args_) {
        std::vector<const char *> argv;
        for (const std::string &arg : args) {
            argv.push_back(arg.c_str());
        }
        // The closing null is not part of argc: two arguments give three entries here and an argc
        // of 2.
        argv.push_back(nullptr);
        line_argv_.push_back(std::move(argv));
    }
}

long Plan::read_files() const
{
    long lines = 0;
    for (const std::string &file : files_) {
        lines += read_lines(file);
    }
    return lines;
}

std::vector<void *> Plan::open_modules() const
{
    std::vector<void *> modules;
    for (const std::string &path : module_paths_) {
        void *module = dlopen(path.c_str(), RTLD_NOW);
        if (module == nullptr) {
            // All or nothing: handles already opened are released, so an empty result leaves the
            // caller nothing to close. Otherwise the caller owns one dlclose per handle.
            for (void *opened : modules) {
                dlclose(opened);
            }
            return {};
        }
        modules.push_back(module);
    }
    return modules;
}

bool Plan::resolve_authenticate(const std::vector<void *> &modules, std::vector<Call> &calls) const
{
    calls.clear();
    for (size_t i = 0; i < line_modules_.size(); ++i) {
        // The module number is the index, so the handles must be in the order open_modules()
        // returns them, with none left out.
        module_fn fn = resolve(modules[static_cast<size_t>(line_modules_[i])], "pam_sm_authenticate");
        if (fn == nullptr) {
            return false;
        }
        // The call borrows its argv from this plan and its function from the open module; both
        // must outlive `calls`.
        calls.push_back({fn, static_cast<int>(line_args_[i].size()), const_cast<const char **>(line_argv_[i].data())});
    }
    return true;
}

int Plan::send_record(int type, const char *word, bool succeeded) const
{
    // The texts a record needs, built on the stack: the floor allocates nothing.
    char operation[8192];
    std::snprintf(operation, sizeof operation, "PAM:%s grantors=%s", word,
                  succeeded ? grantors_.c_str() : "?");
    int fd = audit_open();
    if (fd < 0) {
        return PAM_SYSTEM_ERR;
    }
    // A result of -1 is tolerated and the status then follows `succeeded`; other negative results
    // become PAM_SYSTEM_ERR, even when the handlers succeeded.
    int sent = audit_log_acct_message(fd, type, nullptr, operation, user_.c_str(), kNoId, nullptr,
                                      nullptr, nullptr, succeeded ? 1 : 0);
    audit_close(fd);
    return sent < 0 && sent != -1 ? PAM_SYSTEM_ERR : (succeeded ? PAM_SUCCESS : PAM_AUTH_ERR);
}

int Plan::transaction() const
{
    if (read_files() < 0) {
        return PAM_ABORT;
    }
    size_t count = line_modules_.size();
    // The two call arrays below have a fixed size, so a longer chain is turned away before any
    // module is opened.
    if (count > kMaxTransactionLines) {
        return PAM_ABORT;
    }
    void *modules[benchstack::kModuleCount];
    int opened = 0;
    for (const std::string &path : module_paths_) {
        modules[opened] = dlopen(path.c_str(), RTLD_NOW);
        if (modules[opened] == nullptr) {
            break;
        }
        // Counts successful opens only, so the closing loop at the end releases exactly those,
        // also after an early break.
        ++opened;
    }
    int status = PAM_ABORT;
    if (opened == benchstack::kModuleCount) {
        // Both symbols of every line, as registration resolves them.
        Call authenticate[kMaxTransactionLines];
        Call setcred[kMaxTransactionLines];
        bool resolved = true;
        for (size_t i = 0; i < count; ++i) {
            void *module = modules[line_modules_[i]];
            int argc = static_cast<int>(line_args_[i].size());
            const char **argv = const_cast<const char **>(line_argv_[i].data());
            authenticate[i] = {resolve(module, "pam_sm_authenticate"), argc, argv};
            setcred[i] = {resolve(module, "pam_sm_setcred"), argc, argv};
            resolved = resolved && authenticate[i].fn != nullptr && setcred[i].fn != nullptr;
        }
        if (resolved) {
            // The chain is an argument, so its handlers have all run before send_record() opens
            // the audit descriptor.
            status = send_record(kRecordUserAuth, "authentication",
                                 call_chain(nullptr, 0, authenticate, count));
        }
        // Credentials are set only if authentication succeeded and its record did not fail;
        // otherwise the first status is returned.
        if (status == PAM_SUCCESS) {
            status = send_record(kRecordCredAcq, "setcred",
                                 call_chain(nullptr, PAM_ESTABLISH_CRED, setcred, count));
        }
    }
    for (int m = 0; m < opened; ++m) {
        dlclose(modules[m]);
    }
    return status;
}

int Plan::dispatch(pam_handle_t *pamh, const std::vector<Call> &calls) const
{
    return send_record(kRecordUserAuth, "authentication",
                       call_chain(pamh, 0, calls.data(), calls.size()));
}

}  // namespace benchfloor
