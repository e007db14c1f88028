// Files for tests: the build-tree system root the test build points the
// library's fixed paths at, and private temporary directories.
#ifndef TESTS_SUPPORT_SYSROOT_H
#define TESTS_SUPPORT_SYSROOT_H

#include <string>

#include "util/pam_paths.h"

namespace sysroot {

// Directory holding the test modules (the library's module directory).
std::string module_dir();
// Writes `text` to `path`, creating parent directories.
void write_file(const std::string &path, const std::string &text);
// Removes a file or a whole tree; missing is fine.
void remove_tree(const std::string &path);
void make_dirs(const std::string &path);
// The directory part of a path ("/" for a file at the root).
std::string parent_dir(const std::string &path);
void copy_file(const std::string &from, const std::string &to);

// Removes the configuration of the system root (both pam.d directories,
// pam.conf, passwd) but never the module directory.
void clear_config();

// A fresh private directory under the build tree, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file inside the directory and returns its full path.
    std::string write(const std::string &name, const std::string &text) const;

private:
    std::string path_;
};

}  // namespace sysroot

#endif
