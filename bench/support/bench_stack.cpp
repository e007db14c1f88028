/*
 * Writes PAM configurations for the benchmarks and describes each in a Stack: the files written
 * and, in chain order, the auth lines they amount to. ConfigDir owns the directory and deletes it
 * when destroyed, so it must outlive any use of the Stack's files. Both builders format and record
 * the same ModuleLine values, which keeps text and description in step.
 */
#include "bench_stack.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace benchstack {

namespace {

const char *const kModuleNames[kModuleCount] = {"bench_alpha", "bench_beta", "bench_gamma"};

std::string module_line(const ModuleLine &line)
{
    std::string text = "auth required " + module_file(line.module);
    for (const std::string &arg : line.args) {
        text += " " + arg;
    }
    return text + "\n";
}

std::string write_other(const ConfigDir &dir)
{
    return dir.write("other", "# the benchmarks' services have every line they need\n");
}

}  // namespace

ConfigDir::ConfigDir(const std::string &name)
    : path_(std::string(PAM_BENCH_TMP_DIR) + "/" + name)
{
    // Clears what an earlier run left behind; a second ConfigDir of the same name would also empty
    // the first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ConfigDir::~ConfigDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ConfigDir::write(const std::string &name, const std::string &text) const
{
    std::string path = path_ + "/" + name;
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Flushing before the test brings out write errors still hidden by the buffer; a failed open
    // shows here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string module_file(int module) { return module_name(module) + ".so"; }

std::string module_path(int module) { return std::string(PAM_BENCH_MODULE_DIR) + "/" + module_file(module); }

// The index must lie between 0 and kModuleCount - 1.
std::string module_name(int module) { return kModuleNames[module]; }

Stack write_transaction_stack(const ConfigDir &dir)
{
    Stack stack{dir.path(), "bench-transaction", {}, {}};
    // Chain order: the service's lines, with the included and the substack
    // lines where their lines stand.
    const ModuleLine head[] = {{0, {}}, {1, {"nullok"}}};
    const ModuleLine included[] = {{1, {}}, {2, {"debug"}}};
    const ModuleLine substacked[] = {{0, {"try_first_pass"}}, {2, {}}};
    const ModuleLine tail[] = {{2, {}}, {0, {"use_first_pass", "debug"}}};

    std::string service;
    for (const ModuleLine &line : head) {
        service += module_line(line);
    }
    service += "auth include bench-included\n";
    service += "auth substack bench-substack\n";
    for (const ModuleLine &line : tail) {
        service += module_line(line);
    }
    std::string include_text;
    for (const ModuleLine &line : included) {
        include_text += module_line(line);
    }
    std::string substack_text;
    for (const ModuleLine &line : substacked) {
        substack_text += module_line(line);
    }

    stack.files.push_back(dir.write(stack.service, service));
    stack.files.push_back(dir.write("bench-included", include_text));
    stack.files.push_back(dir.write("bench-substack", substack_text));
    stack.files.push_back(write_other(dir));
    // The include and substack lines expand in place: modules 0, 1, then 1, 2, then 0, 2, then 2,
    // 0, so six service lines give eight entries.
    for (const auto *part : {&head, &included, &substacked, &tail}) {
        for (const ModuleLine &line : *part) {
            stack.auth_lines.push_back(line);
        }
    }
    return stack;
}

Stack write_chain_stack(const ConfigDir &dir, int lines)
{
    Stack stack{dir.path(), "bench-chain-" + std::to_string(lines), {}, {}};
    std::string service;
    for (int i = 0; i < lines; ++i) {
        ModuleLine line{i % kModuleCount, {}};
        if (i % 4 == 3) {
            line.args = {"debug", "try_first_pass"};
        }
        service += module_line(line);
        stack.auth_lines.push_back(line);
    }
    stack.files.push_back(dir.write(stack.service, service));
    stack.files.push_back(write_other(dir));
    return stack;
}

}  // namespace benchstack
