// What can be told about a module from its file alone, without loading it
// (loading runs the module's constructors).
#ifndef PAMCHECK_MODULE_FILE_H
#define PAMCHECK_MODULE_FILE_H

#include <cstdint>

#include "support/growable.h"
#include "support/hash_map.h"

// The machine module files are judged for: this one, or that of an image
// checked from another (a device image on a workstation).
struct ModuleTarget {
    uint16_t machine;         // ELF machine number (EM_*)
    unsigned char elf_class;  // ELFCLASS32 or ELFCLASS64
    unsigned char data;       // byte order: ELFDATA2LSB or ELFDATA2MSB
    bool android;             // Android's linker rules, not glibc's loader's
    // The machine pamcheck runs on, by the rules of the platform it was built for.
    static ModuleTarget host();
    // The machine called `name` ("aarch64", "x86_64", ...), on Android or not;
    // false for a name pamcheck does not know.
    static bool named(const char *name, bool android, ModuleTarget &out);
    // The machine of the ELF file at `path`; false when it is none.
    static bool of_file(const char *path, bool android, ModuleTarget &out);
    // The machine's usual name ("aarch64"), or "machine N".
    const char *name(char (&buffer)[32]) const;
};

// What one module file defines, read from it once. The file is not kept:
// every later question is answered from what that one reading found.
class ModuleFile {
public:
    // Checks that `path` exists, is a regular file and is an ELF shared
    // object for this machine, and finds which entry functions it defines.
    // False with a one-line reason when it is no usable module file.
    bool open(const char *path, const ModuleTarget &target, Text &reason);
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
    explicit ModuleFiles(const ModuleTarget &target = ModuleTarget::host()) : target_(target) {}
    void set_target(const ModuleTarget &target) { target_ = target; }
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
    ModuleTarget target_;
    List<Checked> files_;
    TextMap index_;  // path -> its entry in files_
};

#endif
