// The stacks the benchmarks run: configuration files written into a
// private directory (handed to pam_start_confdir), and the plan of the same
// stack that a floor follows by hand (files to read, modules to open,
// handlers to call, the audit records to send).
#ifndef BENCH_SUPPORT_BENCH_STACK_H
#define BENCH_SUPPORT_BENCH_STACK_H

#include <string>
#include <vector>

namespace benchstack {

// Number of distinct trivial modules (bench/modules), loaded from the
// library's module directory.
constexpr int kModuleCount = 3;

// One module line as the chain holds it: which module, its arguments.
struct ModuleLine {
    int module;
    std::vector<std::string> args;
};

// One stack: where its files are and what the library does with them.
struct Stack {
    std::string confdir;
    std::string service;
    std::vector<std::string> files;     // every file the library reads, in its order
    std::vector<ModuleLine> auth_lines;  // module lines of the auth type, in chain order
};

// A private configuration directory under the build tree; removed with
// everything inside it on destruction.
class ConfigDir {
public:
    explicit ConfigDir(const std::string &name);
    ~ConfigDir();
    ConfigDir(const ConfigDir &) = delete;
    ConfigDir &operator=(const ConfigDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes (replaces) a file in the directory; returns its full path.
    std::string write(const std::string &name, const std::string &text) const;

private:
    std::string path_;
};

// File name of module i (in the module directory) and its full path.
std::string module_file(int module);
std::string module_path(int module);
// Short name the library gives module i in its records ("bench_alpha").
std::string module_name(int module);

// The transaction stack: 10 lines over the 3 modules, one include line and
// one substack line, plus a one-comment "other" file (so no line is logged
// for a missing default).
Stack write_transaction_stack(const ConfigDir &dir);

// A service of `lines` module lines of type auth, rotating over the three
// modules (every fourth line with two arguments), and the same "other".
Stack write_chain_stack(const ConfigDir &dir, int lines);

}  // namespace benchstack

#endif
