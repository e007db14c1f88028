// What can be told about a module from its file alone, without loading it
// (loading runs the module's constructors).
#ifndef PAMCHECK_MODULE_FILE_H
#define PAMCHECK_MODULE_FILE_H

#include <cstdint>

#include "growable.h"

// What one module file defines, read from it once. The file is not kept:
// every later question is answered from what that one reading found.
class ModuleFile {
public:
    // Checks that `path` exists, is a regular file and is an ELF shared
    // object for this machine, and finds which entry functions it defines.
    // False with a one-line reason when it is no usable module file.
    bool open(const char *path, Text &reason);
    // Whether the dynamic symbol table defines the entry function `symbol`
    // (a pam_sm_ name) as a visible function.
    bool exports(const char *symbol) const;
    // Symbol and dynamic-section entries the reading looked at: bounded by
    // the file's tables, however many headers name them.
    size_t entries_examined() const { return examined_; }

private:
    void find_entry_functions(const unsigned char *bytes, size_t size);
    unsigned entry_functions_ = 0;  // one bit per entry function defined
    size_t examined_ = 0;
};

// The module files one run checks, each read once however many lines and
// services name it.
class ModuleFiles {
public:
    ModuleFiles() = default;
    ModuleFiles(const ModuleFiles &) = delete;
    ModuleFiles &operator=(const ModuleFiles &) = delete;
    ~ModuleFiles();

    struct Checked {
        char *path;
        bool usable;
        char *reason;  // why not, when not
        ModuleFile *file;
    };
    // The check of the file at `path`, made on first use.
    const Checked &at(const char *path);
    size_t files_read() const { return files_.size(); }

private:
    List<Checked> files_;
};

#endif
