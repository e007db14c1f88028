// The module check reads the ELF headers and the dynamic symbol table
// straight from the file. Every offset in the file is checked against its
// size first: a module file is not trusted.
#include "module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

#if defined(__x86_64__)
// A module passes only if its header names this machine, the one the program itself is built for.
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
#error "pamcheck: add this machine's ELF machine number"
#endif

#if __SIZEOF_POINTER__ == 8
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
using Phdr = Elf64_Phdr;
using Dyn = Elf64_Dyn;
// The class follows the pointer size and not the machine: an x86-64 build with 4-byte pointers
// expects 32-bit files.
constexpr unsigned char kClass = ELFCLASS64;
inline unsigned char symbol_type(unsigned char info) { return ELF64_ST_TYPE(info); }
inline unsigned char symbol_bind(unsigned char info) { return ELF64_ST_BIND(info); }
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
using Phdr = Elf32_Phdr;
using Dyn = Elf32_Dyn;
constexpr unsigned char kClass = ELFCLASS32;
inline unsigned char symbol_type(unsigned char info) { return ELF32_ST_TYPE(info); }
inline unsigned char symbol_bind(unsigned char info) { return ELF32_ST_BIND(info); }
#endif

// The visibility bits of st_other (Android's <elf.h> has no macro for them).
inline unsigned char symbol_visibility(unsigned char other)
{
    return static_cast<unsigned char>(other & 0x3);
}

#if __SIZEOF_POINTER__ == 8
using ElfW_Addr = Elf64_Addr;
#else
using ElfW_Addr = Elf32_Addr;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Headers are copied into native structs without swapping bytes, so only files in this byte order
// can be read at all.
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

bool fits(size_t size, uint64_t offset, uint64_t length)
{
    // Subtracting avoids a sum that could wrap. With size 100, offset 40 and a length of 2^64 -
    // 30, offset + length would come to 10 and seem to fit; here the length is compared with 60
    // and refused. An offset equal to the size fits only with length 0.
    return offset <= size && length <= size - offset;
}

// Whether a dynamic symbol table of `count` entries defines `symbol` as a
// function other objects can call.
bool defines(const unsigned char *table, uint64_t count, const char *names, uint64_t names_size,
             const char *symbol)
{
    size_t wanted = std::strlen(symbol);
    for (uint64_t i = 0; i < count; ++i) {
        Sym sym;
        // Copied out because the table's offset comes from the file and need not be aligned for a
        // Sym. The caller has already checked that all `count` entries lie inside the file.
        std::memcpy(&sym, table + i * sizeof(Sym), sizeof sym);
        // Skips imports, anything that is not a function, and symbols that binding or visibility
        // hides from other objects. The last two tests make sure the name and its ending zero fit
        // in the string table: a 19-letter symbol needs 20 bytes from st_name on.
        if (sym.st_shndx == SHN_UNDEF || symbol_type(sym.st_info) != STT_FUNC ||
            (symbol_bind(sym.st_info) != STB_GLOBAL && symbol_bind(sym.st_info) != STB_WEAK) ||
            (symbol_visibility(sym.st_other) != STV_DEFAULT &&
             symbol_visibility(sym.st_other) != STV_PROTECTED) ||
            sym.st_name >= names_size || names_size - sym.st_name <= wanted) {
            continue;
        }
        // Comparing one byte more than the length takes in the ending zero, so a longer name that
        // merely starts with `symbol` does not match.
        if (std::memcmp(names + sym.st_name, symbol, wanted + 1) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

ModuleFile::~ModuleFile()
{
    if (bytes_ != nullptr) {
        munmap(const_cast<unsigned char *>(bytes_), size_);
    }
}

bool ModuleFile::open(const char *path, Text &reason)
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
    // The header is copied from the mapping below, so its bytes must exist. This also keeps out an
    // empty file, which mmap would refuse with a less helpful reason.
    if (static_cast<uint64_t>(info.st_size) < sizeof(Ehdr)) {
        close(fd);
        reason.add("not an ELF shared object (too short)");
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor, so nothing but the mapping has to be
    // released later.
    close(fd);
    if (mapped == MAP_FAILED) {
        reason.addf("cannot be read: %s", std::strerror(errno));
        return false;
    }
    // Stored before the header is judged, so the destructor unmaps the file on each refusal below
    // as well. exports() asks only whether something is mapped: call it after open() has returned
    // true.
    bytes_ = static_cast<const unsigned char *>(mapped);
    size_ = size;

    Ehdr header;
    std::memcpy(&header, bytes_, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        reason.add("not an ELF file");
        return false;
    }
    // Class and byte order are single bytes and are tested first; e_machine is a wider field that
    // reads correctly only once the byte order is known to match.
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
        header.e_machine != kMachine) {
        reason.add("an ELF file for another machine");
        return false;
    }
    if (header.e_type != ET_DYN) {
        reason.add("an ELF file but not a shared object");
        return false;
    }
#ifdef __ANDROID__
    // Android's dynamic linker (from level 26 on) refuses a shared object
    // without a valid section header table, which glibc's loads through its
    // segments alone: on Android such a module never loads.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx == SHN_UNDEF ||
        header.e_shstrndx >= header.e_shnum) {
        reason.add("no section headers, without which Android's linker refuses it");
        return false;
    }
#endif
    return true;
}

bool ModuleFile::exports(const char *symbol) const
{
    if (bytes_ == nullptr) {
        return false;
    }
    // Set as soon as a dynamic symbol section is seen, not by section headers merely being there.
    // Headers without such a section therefore still lead to the segments.
    bool has_sections = false;
    if (exports_by_sections(symbol, has_sections)) {
        return true;
    }
    // A module stripped of its section headers still has the table the
    // dynamic loader reads: found through the dynamic segment.
    return !has_sections && exports_by_segments(symbol);
}

bool ModuleFile::exports_by_sections(const char *symbol, bool &has_sections) const
{
    Ehdr header;
    std::memcpy(&header, bytes_, sizeof header);
    // Checks the whole section table once, so section(i) needs no check of its own as long as i is
    // below e_shnum. The entry size must match because the table is stepped through in units of
    // Shdr.
    if (header.e_shentsize != sizeof(Shdr) ||
        !fits(size_, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Shdr))) {
        return false;
    }
    auto section = [&](size_t i) {
        Shdr s;
        std::memcpy(&s, bytes_ + header.e_shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        // Comes before the checks on the section, so a symbol section that turns out unusable
        // still counts as seen and the segments are not tried.
        has_sections = true;
        // sh_link is the index of the section holding the symbols' names, so it has to be in range
        // before it is passed to section().
        if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= header.e_shnum ||
            !fits(size_, symbols.sh_offset, symbols.sh_size)) {
            continue;
        }
        Shdr names = section(symbols.sh_link);
        if (!fits(size_, names.sh_offset, names.sh_size)) {
            continue;
        }
        // The division drops an incomplete last entry: 100 bytes of 24-byte symbols give 4.
        if (defines(bytes_ + symbols.sh_offset,
                    symbols.sh_size / sizeof(Sym),
                    reinterpret_cast<const char *>(bytes_ + names.sh_offset), names.sh_size,
                    symbol)) {
            return true;
        }
    }
    return false;
}

namespace {

// File offset of a virtual address inside a loaded segment; false when none holds it.
bool file_offset(const unsigned char *bytes, size_t size, const Ehdr &header, uint64_t address,
                 uint64_t &offset)
{
    // Relies on the caller having checked that the program header table lies inside the file.
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        std::memcpy(&segment, bytes + header.e_phoff + i * sizeof(Phdr), sizeof segment);
        // The size in the file is used, not the size in memory, because bytes beyond it are
        // zero-filled at load and exist nowhere in the file. A segment at address 0x2000 with file
        // offset 0x1000 and 0x500 bytes turns address 0x2100 into offset 0x1100.
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_filesz) {
            offset = address - segment.p_vaddr + segment.p_offset;
            // Only the first byte is known to be in the file; callers check the length of what
            // they read there with fits().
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
    // The table is a 16-byte head, the bloom words, the buckets and then the chains. Bloom words
    // are pointer-sized: on a 64-bit machine a table at 0x300 with 2 of them has its buckets at
    // 0x320.
    uint64_t buckets_at = at + sizeof head + uint64_t{head[2]} * sizeof(ElfW_Addr);
    if (!fits(size, buckets_at, uint64_t{head[0]} * 4)) {
        return false;
    }
    uint32_t last = 0;
    for (uint32_t b = 0; b < head[0]; ++b) {
        uint32_t index;
        std::memcpy(&index, bytes + buckets_at + uint64_t{b} * 4, 4);
        // Each bucket holds the index of its chain's first symbol, and chains follow one another
        // in bucket order, so the highest start belongs to the last chain.
        last = index > last ? index : last;
    }
    // No bucket points at a hashed symbol, so the table ends with the unhashed ones and there is
    // no chain to follow.
    if (last < head[1]) {
        count = head[1];
        return true;
    }
    uint64_t chains_at = buckets_at + uint64_t{head[0]} * 4;
    for (uint64_t i = last;; ++i) {
        // Chain entries begin at the first hashed symbol, not at symbol 0. With head[1] = 5 and
        // last = 9 the walk starts at entry 4, 16 bytes in; if the entry of symbol 10 is the first
        // with its lowest bit set, which ends a chain, the count is 11.
        uint64_t entry = chains_at + (i - head[1]) * 4;
        // Also bounds the loop: a chain without an end mark runs into the end of the file and
        // fails.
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

}  // namespace

bool ModuleFile::exports_by_segments(const char *symbol) const
{
    Ehdr header;
    std::memcpy(&header, bytes_, sizeof header);
    // This one check covers the loop below and each later call of file_offset, which read the same
    // table.
    if (header.e_phentsize != sizeof(Phdr) ||
        !fits(size_, header.e_phoff, uint64_t{header.e_phnum} * sizeof(Phdr))) {
        return false;
    }
    uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnu_hash = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        std::memcpy(&segment, bytes_ + header.e_phoff + i * sizeof(Phdr), sizeof segment);
        if (segment.p_type != PT_DYNAMIC || !fits(size_, segment.p_offset, segment.p_filesz)) {
            continue;
        }
        // Ends at DT_NULL or with the last whole entry of the segment, whichever comes first.
        for (uint64_t at = 0; at + sizeof(Dyn) <= segment.p_filesz; at += sizeof(Dyn)) {
            Dyn entry;
            std::memcpy(&entry, bytes_ + segment.p_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL) {
                break;
            }
            // Apart from DT_STRSZ, which is a size, the values used here are virtual addresses;
            // file_offset has to translate them before anything is read.
            uint64_t value = entry.d_un.d_val;
            switch (entry.d_tag) {
            case DT_SYMTAB:
                symtab = value;
                break;
            case DT_STRTAB:
                strtab = value;
                break;
            case DT_STRSZ:
                strsz = value;
                break;
            case DT_HASH:
                hash = value;
                break;
            case DT_GNU_HASH:
                gnu_hash = value;
                break;
            default:
                break;
            }
        }
    }
    uint64_t symtab_at = 0, strtab_at = 0, count = 0;
    if (!file_offset(bytes_, size_, header, symtab, symtab_at) ||
        !file_offset(bytes_, size_, header, strtab, strtab_at) || !fits(size_, strtab_at, strsz)) {
        return false;
    }
    uint64_t table_at = 0;
    // The dynamic segment does not give the number of symbols, so it is taken from a hash table.
    // DT_HASH states it outright in its second word; when that table is absent or cannot be read,
    // the GNU table's chains are followed instead.
    if (hash != 0 && file_offset(bytes_, size_, header, hash, table_at) &&
        fits(size_, table_at, 8)) {
        uint32_t words[2];  // buckets, chain entries (one per symbol)
        std::memcpy(words, bytes_ + table_at, sizeof words);
        count = words[1];
    } else if (gnu_hash == 0 || !file_offset(bytes_, size_, header, gnu_hash, table_at) ||
               !gnu_hash_symbol_count(bytes_, size_, table_at, count)) {
        return false;
    }
    // The count comes from the file as well, so the whole symbol table is checked before defines()
    // walks it without further bounds tests.
    if (!fits(size_, symtab_at, count * sizeof(Sym))) {
        return false;
    }
    return defines(bytes_ + symtab_at, count,
                   reinterpret_cast<const char *>(bytes_ + strtab_at), strsz, symbol);
}
