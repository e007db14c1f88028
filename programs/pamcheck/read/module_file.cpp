// The module check reads the ELF headers and the dynamic symbol table
// straight from the file. Every offset in the file is checked against its
// size first: a module file is not trusted.
#include "read/module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "read/library_binding.h"
#include "record/pam_operations.h"

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#else
#error "pamcheck: add this machine's ELF machine number"
#endif

#ifndef EM_RISCV
#define EM_RISCV 243
#endif

// The machines a name may give, with the class of their usual (Linux and
// Android) ABI; all of them little-endian.
constexpr struct {
    const char *name;
    const char *other_name;
    uint16_t machine;
    unsigned char elf_class;
} kMachines[] = {
    {"x86_64", "amd64", EM_X86_64, ELFCLASS64}, {"aarch64", "arm64", EM_AARCH64, ELFCLASS64},
    {"i386", "x86", EM_386, ELFCLASS32},        {"arm", "armv7", EM_ARM, ELFCLASS32},
    {"riscv64", "riscv", EM_RISCV, ELFCLASS64},
};

// This program's own ELF layout, the one module files are read with: one
// switch on the width of a pointer, the two branches side by side.
#if __SIZEOF_POINTER__ == 8
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
using Phdr = Elf64_Phdr;
using Dyn = Elf64_Dyn;
using ElfW_Addr = Elf64_Addr;
constexpr unsigned char kClass = ELFCLASS64;
inline unsigned char symbol_type(unsigned char info) { return ELF64_ST_TYPE(info); }
inline unsigned char symbol_bind(unsigned char info) { return ELF64_ST_BIND(info); }
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
using Phdr = Elf32_Phdr;
using Dyn = Elf32_Dyn;
using ElfW_Addr = Elf32_Addr;
constexpr unsigned char kClass = ELFCLASS32;
inline unsigned char symbol_type(unsigned char info) { return ELF32_ST_TYPE(info); }
inline unsigned char symbol_bind(unsigned char info) { return ELF32_ST_BIND(info); }
#endif

// The visibility bits of st_other (Android's <elf.h> has no macro for them).
inline unsigned char symbol_visibility(unsigned char other)
{
    return static_cast<unsigned char>(other & 0x3);
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

bool fits(size_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

enum class Mismatch { none, other_machine, unreadable_layout };

// Whether a module with `header` may load on `target`, and can be read here.
Mismatch machine_mismatch(const Ehdr &header, const ModuleTarget &target)
{
    if (header.e_ident[EI_CLASS] != target.elf_class || header.e_ident[EI_DATA] != target.data ||
        header.e_machine != target.machine) {
        return Mismatch::other_machine;
    }
    // Read with this program's own layout: another class or byte order
    // cannot be read here, though the target's may be that.
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData) {
        return Mismatch::unreadable_layout;
    }
    return Mismatch::none;
}

// The entry functions, one bit each in the library's order of operations.
constexpr size_t kEntryCount = sizeof kPamOperations / sizeof *kPamOperations;

// One dynamic symbol table and its names, as found in the file.
struct SymbolTable {
    const unsigned char *symbols = nullptr;
    uint64_t count = 0;
    const char *names = nullptr;
    uint64_t names_size = 0;
};

bool callable_from_outside(const Sym &sym)
{
    return sym.st_shndx != SHN_UNDEF && symbol_type(sym.st_info) == STT_FUNC &&
           (symbol_bind(sym.st_info) == STB_GLOBAL || symbol_bind(sym.st_info) == STB_WEAK) &&
           (symbol_visibility(sym.st_other) == STV_DEFAULT ||
            symbol_visibility(sym.st_other) == STV_PROTECTED);
}

// The bit of the entry function a symbol's name is, or 0.
unsigned entry_bit(const SymbolTable &t, uint32_t name)
{
    if (name >= t.names_size) {
        return 0;
    }
    const char *at = t.names + name;
    size_t room = t.names_size - name;
    for (size_t i = 0; i < kEntryCount; ++i) {
        const char *entry = kPamOperations[i].entry_symbol;
        size_t length = std::strlen(entry);
        if (room > length && std::memcmp(at, entry, length + 1) == 0) {
            return 1u << i;
        }
    }
    return 0;
}

// The entry functions a table defines, in one pass over it.
unsigned defined_entry_functions(const SymbolTable &t, size_t &examined)
{
    unsigned found = 0;
    for (uint64_t i = 0; i < t.count; ++i) {
        Sym sym;
        std::memcpy(&sym, t.symbols + i * sizeof(Sym), sizeof sym);
        ++examined;
        if (callable_from_outside(sym)) {
            found |= entry_bit(t, sym.st_name);
        }
    }
    return found;
}

}  // namespace

namespace {

// File offset of a virtual address inside a loaded segment; false when none holds it.
bool file_offset(const unsigned char *bytes, size_t size, const Ehdr &header, uint64_t address,
                 uint64_t &offset)
{
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        std::memcpy(&segment, bytes + header.e_phoff + i * sizeof(Phdr), sizeof segment);
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_filesz) {
            offset = address - segment.p_vaddr + segment.p_offset;
            return offset < size;
        }
    }
    return false;
}

// The number of symbols a GNU hash table covers: one past the last symbol
// any of its chains reaches.
bool gnu_hash_symbol_count(const unsigned char *bytes, size_t size, uint64_t at, uint64_t &count)
{
    uint32_t head[4];  // buckets, first hashed symbol, bloom words, shift
    if (!fits(size, at, sizeof head)) {
        return false;
    }
    std::memcpy(head, bytes + at, sizeof head);
    uint64_t buckets_at = at + sizeof head + uint64_t{head[2]} * sizeof(ElfW_Addr);
    if (!fits(size, buckets_at, uint64_t{head[0]} * 4)) {
        return false;
    }
    uint32_t last = 0;
    for (uint32_t b = 0; b < head[0]; ++b) {
        uint32_t index;
        std::memcpy(&index, bytes + buckets_at + uint64_t{b} * 4, 4);
        last = index > last ? index : last;
    }
    if (last < head[1]) {
        count = head[1];
        return true;
    }
    uint64_t chains_at = buckets_at + uint64_t{head[0]} * 4;
    for (uint64_t i = last;; ++i) {
        uint64_t entry = chains_at + (i - head[1]) * 4;
        if (!fits(size, entry, 4)) {
            return false;
        }
        uint32_t hash;
        std::memcpy(&hash, bytes + entry, 4);
        if ((hash & 1) != 0) {
            count = i + 1;
            return true;
        }
    }
}

// The table the section headers name. An object has one dynamic symbol
// table: the first header of that type decides, so that a file with
// thousands of such headers is not read thousands of times.
bool table_by_sections(const unsigned char *bytes, size_t size, const Ehdr &header,
                       SymbolTable &table, bool &has_sections)
{
    if (header.e_shentsize != sizeof(Shdr) ||
        !fits(size, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Shdr))) {
        return false;
    }
    auto section = [&](size_t i) {
        Shdr s;
        std::memcpy(&s, bytes + header.e_shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        has_sections = true;
        if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= header.e_shnum ||
            !fits(size, symbols.sh_offset, symbols.sh_size)) {
            return false;
        }
        Shdr names = section(symbols.sh_link);
        if (!fits(size, names.sh_offset, names.sh_size)) {
            return false;
        }
        table = {bytes + symbols.sh_offset, symbols.sh_size / sizeof(Sym),
                 reinterpret_cast<const char *>(bytes + names.sh_offset), names.sh_size};
        return true;
    }
    return false;
}

struct DynamicValues {
    uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnu_hash = 0;
};

// The values of the first dynamic segment, the one the loader reads.
bool read_dynamic(const unsigned char *bytes, size_t size, const Ehdr &header, DynamicValues &v,
                  size_t &examined)
{
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        std::memcpy(&segment, bytes + header.e_phoff + i * sizeof(Phdr), sizeof segment);
        if (segment.p_type != PT_DYNAMIC) {
            continue;
        }
        if (!fits(size, segment.p_offset, segment.p_filesz)) {
            return false;
        }
        for (uint64_t at = 0; at + sizeof(Dyn) <= segment.p_filesz; at += sizeof(Dyn)) {
            Dyn entry;
            std::memcpy(&entry, bytes + segment.p_offset + at, sizeof entry);
            ++examined;
            uint64_t value = entry.d_un.d_val;
            switch (entry.d_tag) {
            case DT_NULL:
                return true;
            case DT_SYMTAB:
                v.symtab = value;
                break;
            case DT_STRTAB:
                v.strtab = value;
                break;
            case DT_STRSZ:
                v.strsz = value;
                break;
            case DT_HASH:
                v.hash = value;
                break;
            case DT_GNU_HASH:
                v.gnu_hash = value;
                break;
            default:
                break;
            }
        }
        return true;
    }
    return false;
}

// The table the dynamic segment names, for a module stripped of its
// section headers.
bool table_by_segments(const unsigned char *bytes, size_t size, const Ehdr &header,
                       SymbolTable &table, size_t &examined)
{
    DynamicValues v;
    if (header.e_phentsize != sizeof(Phdr) ||
        !fits(size, header.e_phoff, uint64_t{header.e_phnum} * sizeof(Phdr)) ||
        !read_dynamic(bytes, size, header, v, examined)) {
        return false;
    }
    uint64_t symtab_at = 0, strtab_at = 0, count = 0;
    if (!file_offset(bytes, size, header, v.symtab, symtab_at) ||
        !file_offset(bytes, size, header, v.strtab, strtab_at) || !fits(size, strtab_at, v.strsz)) {
        return false;
    }
    uint64_t table_at = 0;
    if (v.hash != 0 && file_offset(bytes, size, header, v.hash, table_at) && fits(size, table_at, 8)) {
        uint32_t words[2];  // buckets, chain entries (one per symbol)
        std::memcpy(words, bytes + table_at, sizeof words);
        count = words[1];
    } else if (v.gnu_hash == 0 || !file_offset(bytes, size, header, v.gnu_hash, table_at) ||
               !gnu_hash_symbol_count(bytes, size, table_at, count)) {
        return false;
    }
    if (!fits(size, symtab_at, count * sizeof(Sym))) {
        return false;
    }
    table = {bytes + symtab_at, count, reinterpret_cast<const char *>(bytes + strtab_at), v.strsz};
    return true;
}

// Unmaps the file on every return.
struct Mapping {
    void *at;
    size_t size;
    ~Mapping() { munmap(at, size); }
};

}  // namespace

ModuleTarget ModuleTarget::host()
{
#ifdef __ANDROID__
    constexpr bool kAndroid = true;
#else
    constexpr bool kAndroid = false;
#endif
    return {kMachine, kClass, kData, kAndroid};
}

bool ModuleTarget::named(const char *name, bool android, ModuleTarget &out)
{
    for (const auto &m : kMachines) {
        if (std::strcmp(name, m.name) == 0 || std::strcmp(name, m.other_name) == 0) {
            out = {m.machine, m.elf_class, ELFDATA2LSB, android};
            return true;
        }
    }
    return false;
}

bool ModuleTarget::of_file(const char *path, bool android, ModuleTarget &out)
{
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char ident[EI_NIDENT + 4] = {};
    struct stat info {};
    const bool read_whole = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                            ::read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
    close(fd);
    if (!read_whole || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    // e_type, then e_machine, follow the identification in the file's byte order.
    const unsigned char *machine = ident + EI_NIDENT + 2;
    const bool little = ident[EI_DATA] == ELFDATA2LSB;
    const unsigned low = little ? machine[0] : machine[1];
    const unsigned high = little ? machine[1] : machine[0];
    out = {static_cast<uint16_t>(low | high << 8), ident[EI_CLASS], ident[EI_DATA], android};
    return true;
}

const char *ModuleTarget::name(char (&buffer)[32]) const
{
    for (const auto &m : kMachines) {
        if (m.machine == machine && m.elf_class == elf_class) {
            return m.name;
        }
    }
    std::snprintf(buffer, sizeof buffer, "machine %u", static_cast<unsigned>(machine));
    return buffer;
}

bool ModuleFile::open(const char *path, const ModuleTarget &target, Text &reason)
{
    // Non-blocking, and checked on the opened descriptor: a FIFO put in a
    // module's place must not hold the checker, nor be swapped in after a check.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason.addf("%s", errno == ENOENT ? "no such file" : std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        reason.add("not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) < sizeof(Ehdr)) {
        close(fd);
        reason.add("not an ELF shared object (too short)");
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        reason.addf("cannot be read: %s", std::strerror(errno));
        return false;
    }
    Mapping mapping{mapped, size};
    const auto *bytes = static_cast<const unsigned char *>(mapped);

    Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        reason.add("not an ELF file");
        return false;
    }
    const Mismatch mismatch = machine_mismatch(header, target);
    if (mismatch == Mismatch::other_machine) {
        ModuleTarget found{header.e_machine, header.e_ident[EI_CLASS], header.e_ident[EI_DATA],
                           target.android};
        char found_buffer[32];
        char target_buffer[32];
        reason.addf("an ELF file for %s, not for %s (an image for another machine is checked "
                    "with --root, or --machine)",
                    found.name(found_buffer), target.name(target_buffer));
        return false;
    }
    if (mismatch == Mismatch::unreadable_layout) {
        reason.add("an ELF file of a word size or byte order this pamcheck cannot read: check it "
                   "with a pamcheck built for that word size");
        return false;
    }
    if (header.e_type != ET_DYN) {
        reason.add("an ELF file but not a shared object");
        return false;
    }
    // Android's dynamic linker (from level 26 on) refuses a shared object
    // without a valid section header table, which glibc's loads through its
    // segments alone: on Android such a module never loads.
    if (target.android && (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx == SHN_UNDEF ||
                           header.e_shstrndx >= header.e_shnum)) {
        reason.add("no section headers, without which Android's linker refuses it");
        return false;
    }
    // What the module needs from the library is judged in the same reading;
    // a refused file answers for no entry function.
    if (!module_binds({bytes, size}, reason)) {
        return false;
    }
    find_entry_functions(bytes, size);
    return true;
}

void ModuleFile::find_entry_functions(const unsigned char *bytes, size_t size)
{
    Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    SymbolTable table;
    bool has_sections = false;
    bool found = table_by_sections(bytes, size, header, table, has_sections);
    // A module stripped of its section headers still has the table the
    // dynamic loader reads: found through the dynamic segment.
    if (!found && !has_sections) {
        found = table_by_segments(bytes, size, header, table, examined_);
    }
    if (found) {
        entry_functions_ = defined_entry_functions(table, examined_);
    }
}

bool ModuleFile::exports(const char *symbol) const
{
    for (size_t i = 0; i < kEntryCount; ++i) {
        if (std::strcmp(symbol, kPamOperations[i].entry_symbol) == 0) {
            return (entry_functions_ & (1u << i)) != 0;
        }
    }
    return false;
}

ModuleFiles::~ModuleFiles()
{
    for (Checked &c : files_) {
        std::free(c.path);
        std::free(c.reason);
        c.file->~ModuleFile();
        std::free(c.file);
    }
}

const ModuleFiles::Checked &ModuleFiles::at(const char *path)
{
    const size_t known = index_.find(path);
    if (known != TextMap::kAbsent) {
        return files_[known];
    }
    auto *file = static_cast<ModuleFile *>(std::malloc(sizeof(ModuleFile)));
    if (file == nullptr) {
        std::abort();
    }
    new (file) ModuleFile();
    Text reason;
    bool usable = file->open(path, target_, reason);
    const Checked &added =
        files_.add({copy_text(path), usable, usable ? nullptr : reason.release(), file});
    index_.insert(added.path, files_.size() - 1);
    return added;
}
