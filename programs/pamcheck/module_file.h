// What can be told about a module from its file alone, without loading it
// (loading runs the module's constructors).
#ifndef PAMCHECK_MODULE_FILE_H
#define PAMCHECK_MODULE_FILE_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "growable.h"

// Read-only view of one module file.
class ModuleFile {
public:
    ModuleFile() = default;
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;
    ~ModuleFile();

    // Checks that `path` exists, is a regular file and is an ELF shared
    // object for this machine. False with a one-line reason otherwise.
    bool open(const char *path, Text &reason);
    // Whether the dynamic symbol table defines `symbol` as a visible function.
    bool exports(const char *symbol) const;
    // The whole file as read (empty before a successful open).
    std::span<const unsigned char> bytes() const { return {bytes_, size_}; }

private:
    bool exports_by_sections(const char *symbol, bool &has_sections) const;
    bool exports_by_segments(const char *symbol) const;
    const unsigned char *bytes_ = nullptr;
    size_t size_ = 0;
};

#endif
