/*
 * Creates, fills, copies and removes the files tests work on. Failing to make or write something
 * throws std::runtime_error, while removal stays silent, which lets the TempDir destructor use it.
 * Writing a file first makes its missing parent directories.
 */
#include "sysroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// Plain POSIX calls: the C++ library of Android 9, where the suite runs too,
// has no file-system part.
namespace sysroot {

namespace {

int remove_entry(const char *path, const struct stat *, int, FTW *)
{
    // A nonzero result would stop the walk, so an entry that has already vanished counts as
    // removed.
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

std::string parent_dir(const std::string &path)
{
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out) {
        throw std::runtime_error("cannot copy " + from + " to " + to);
    }
}

std::string module_dir() { return PAM_MODULE_DIR; }

void write_file(const std::string &path, const std::string &text)
{
    make_dirs(parent_dir(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void remove_tree(const std::string &path)
{
    // FTW_DEPTH visits a directory after its contents, when remove() can succeed on it; FTW_PHYS
    // removes a symbolic link itself instead of following it.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void make_dirs(const std::string &path)
{
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". On the last
    // round `slash` is npos, so substr yields the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make " + path.substr(0, slash));
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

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
    make_dirs(PAM_TEST_TMP_DIR);
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards; the parent
    // directory must already exist.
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
