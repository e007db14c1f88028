// The module's dynamic section and dynamic symbol table are found through
// its section headers; a file stripped of them is not judged (every offset
// is checked against the file size first: a module file is not trusted).
#include "read/library_binding.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <span>
#include <string_view>

namespace {

// The functions the library exports, read from its version script.
constexpr const char *kLibraryExports[] = {
#include "library_exports.inc"
};

// Libraries any module may name that define no pam_ function: the C
// library and its companions on Linux and Android, and the compilers' own
// run-time libraries (a sanitizer build names those in every module).
// Compares prefixes only: a name in a hostile table may run on for
// megabytes, and measuring it for every entry would cost its length each time.
bool is_platform_library(const char *name)
{
    constexpr std::string_view kPlatform[] = {
        "libc.so", "libdl.so", "libm.so", "libpthread.so", "librt.so", "ld-linux", "ld-android",
        "libgcc_s.so", "libstdc++.so", "libc++.so", "libc++_shared.so",
        "libasan.so", "libubsan.so", "libtsan.so", "liblsan.so", "libclang_rt."};
    for (const std::string_view prefix : kPlatform) {
        if (std::strncmp(name, prefix.data(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

bool fits(size_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

// One section of the file with the string table it links to.
struct LinkedSection {
    const unsigned char *data = nullptr;
    uint64_t size = 0;
    uint64_t entry_size = 0;
    const char *names = nullptr;
    uint64_t names_size = 0;
    // The table up to its last zero byte: a name starting there ends inside
    // the table. Found once, so that a lookup costs the same however many
    // entries name the table and wherever its zero bytes are.
    uint64_t terminated_size = 0;

    void find_terminated_part(size_t &examined)
    {
        terminated_size = names_size;
        while (terminated_size > 0 && names[terminated_size - 1] != '\0') {
            --terminated_size;
        }
        examined += names_size - terminated_size + 1;
    }
    // The name at `offset` of the linked string table; null when out of range.
    const char *name(uint64_t offset) const
    {
        return offset < terminated_size ? names + offset : nullptr;
    }
};

bool find_section(std::span<const unsigned char> file, uint32_t type, LinkedSection &out,
                  size_t &examined)
{
    ElfW(Ehdr) header;
    if (file.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shentsize != sizeof(ElfW(Shdr)) ||
        !fits(file.size(), header.e_shoff, uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)))) {
        return false;
    }
    auto section = [&](size_t i) {
        ElfW(Shdr) s;
        std::memcpy(&s, file.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        ++examined;
        const ElfW(Shdr) found = section(i);
        if (found.sh_type != type || found.sh_entsize == 0 || found.sh_link >= header.e_shnum ||
            !fits(file.size(), found.sh_offset, found.sh_size)) {
            continue;
        }
        const ElfW(Shdr) names = section(found.sh_link);
        if (!fits(file.size(), names.sh_offset, names.sh_size)) {
            continue;
        }
        out = {file.data() + found.sh_offset, found.sh_size, found.sh_entsize,
               reinterpret_cast<const char *>(file.data() + names.sh_offset), names.sh_size, 0};
        out.find_terminated_part(examined);
        return true;
    }
    return false;
}

// Whether the module names a library besides this library and the platform's.
// The library's name is the soname of this build: libpam.so.0 on Linux,
// libpam.so on Android, where sonames carry no version.
bool names_other_library(std::span<const unsigned char> file, size_t &examined)
{
    LinkedSection dynamic;
    if (!find_section(file, SHT_DYNAMIC, dynamic, examined) ||
        dynamic.entry_size != sizeof(ElfW(Dyn))) {
        return false;
    }
    for (uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic.size; at += sizeof(ElfW(Dyn))) {
        ++examined;
        ElfW(Dyn) entry;
        std::memcpy(&entry, dynamic.data + at, sizeof entry);
        if (entry.d_tag == DT_NULL) {
            break;
        }
        const char *needed = entry.d_tag == DT_NEEDED ? dynamic.name(entry.d_un.d_val) : nullptr;
        if (needed != nullptr && std::strcmp(needed, PAM_LIBRARY_SONAME) != 0 &&
            !is_platform_library(needed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool library_provides(const char *symbol)
{
    for (const char *name : kLibraryExports) {
        if (std::strcmp(name, symbol) == 0) {
            return true;
        }
    }
    return false;
}

bool module_binds(std::span<const unsigned char> file, Text &reason, size_t *examined)
{
    size_t ignored = 0;
    size_t &count = examined != nullptr ? *examined : ignored;
    LinkedSection symbols;
    if (!find_section(file, SHT_DYNSYM, symbols, count) ||
        symbols.entry_size != sizeof(ElfW(Sym))) {
        return true;
    }
    for (uint64_t at = 0; at + sizeof(ElfW(Sym)) <= symbols.size; at += sizeof(ElfW(Sym))) {
        ++count;
        ElfW(Sym) sym;
        std::memcpy(&sym, symbols.data + at, sizeof sym);
        // A weak reference nothing defines is left null by the loader, not refused.
        // (The binding is the high nibble of st_info in both ELF classes.)
        if (sym.st_shndx != SHN_UNDEF || (sym.st_info >> 4) != STB_GLOBAL) {
            continue;
        }
        const char *name = symbols.name(sym.st_name);
        if (name == nullptr || std::strncmp(name, "pam_", 4) != 0 || library_provides(name)) {
            continue;
        }
        if (names_other_library(file, count)) {
            return true;
        }
        reason.addf("needs %s, which the library does not provide", name);
        return false;
    }
    return true;
}
