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
constexpr unsigned char kClass = ELFCLASS64;
inline unsigned char symbol_type(unsigned char info) { return ELF64_ST_TYPE(info); }
inline unsigned char symbol_bind(unsigned char info) { return ELF64_ST_BIND(info); }
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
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

}  // namespace

ModuleFile::~ModuleFile()
{
    if (bytes_ != nullptr) {
        munmap(const_cast<unsigned char *>(bytes_), size_);
    }
}

bool ModuleFile::open(const char *path, Text &reason)
{
    struct stat info {};
    if (stat(path, &info) != 0) {
        reason.addf("%s", errno == ENOENT ? "no such file" : std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason.add("not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) < sizeof(Ehdr)) {
        reason.add("not an ELF shared object (too short)");
        return false;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason.addf("cannot be read: %s", std::strerror(errno));
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        reason.addf("cannot be read: %s", std::strerror(errno));
        return false;
    }
    bytes_ = static_cast<const unsigned char *>(mapped);
    size_ = size;

    Ehdr header;
    std::memcpy(&header, bytes_, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        reason.add("not an ELF file");
        return false;
    }
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
        header.e_machine != kMachine) {
        reason.add("an ELF file for another machine");
        return false;
    }
    if (header.e_type != ET_DYN) {
        reason.add("an ELF file but not a shared object");
        return false;
    }
    return true;
}

bool ModuleFile::exports(const char *symbol) const
{
    if (bytes_ == nullptr) {
        return false;
    }
    Ehdr header;
    std::memcpy(&header, bytes_, sizeof header);
    if (header.e_shentsize != sizeof(Shdr) ||
        !fits(size_, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Shdr))) {
        return false;
    }
    auto section = [&](size_t i) {
        Shdr s;
        std::memcpy(&s, bytes_ + header.e_shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    size_t wanted = std::strlen(symbol);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Sym) ||
            symbols.sh_link >= header.e_shnum || !fits(size_, symbols.sh_offset, symbols.sh_size)) {
            continue;
        }
        Shdr names = section(symbols.sh_link);
        if (!fits(size_, names.sh_offset, names.sh_size)) {
            continue;
        }
        const char *name_area = reinterpret_cast<const char *>(bytes_ + names.sh_offset);
        for (uint64_t at = 0; at + sizeof(Sym) <= symbols.sh_size; at += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, bytes_ + symbols.sh_offset + at, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || symbol_type(sym.st_info) != STT_FUNC ||
                (symbol_bind(sym.st_info) != STB_GLOBAL && symbol_bind(sym.st_info) != STB_WEAK) ||
                (symbol_visibility(sym.st_other) != STV_DEFAULT &&
                 symbol_visibility(sym.st_other) != STV_PROTECTED) ||
                sym.st_name >= names.sh_size || names.sh_size - sym.st_name <= wanted) {
                continue;
            }
            if (std::memcmp(name_area + sym.st_name, symbol, wanted + 1) == 0) {
                return true;
            }
        }
    }
    return false;
}
