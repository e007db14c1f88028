#include "sysroot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sysroot {

std::string module_dir() { return PAM_MODULE_DIR; }

void write_file(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void remove_tree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void make_dirs(const std::string &path) { fs::create_directories(path); }

void clear_config()
{
    remove_tree(PAM_CONFIG_D);
    remove_tree(PAM_CONFIG_DIST_D);
    remove_tree(PAM_CONFIG);
    remove_tree(PAM_PASSWD_FILE);
}

TempDir::TempDir()
{
    std::string pattern = std::string(PAM_TEST_TMP_DIR) + "/t.XXXXXX";
    fs::create_directories(PAM_TEST_TMP_DIR);
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() { remove_tree(path_); }

std::string TempDir::write(const std::string &name, const std::string &text) const
{
    std::string full = path_ + "/" + name;
    write_file(full, text);
    return full;
}

}  // namespace sysroot
