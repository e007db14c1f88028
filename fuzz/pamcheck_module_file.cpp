// Fuzz target: pamcheck's module-file reader (the ELF header check and the
// lookup of exported functions in the dynamic symbol table, through the
// section headers or, in a stripped file, through the dynamic segment).
//
// Byte 0 picks the mode. Raw (bit 0): the rest of the input is the file.
// Built: the rest describes a small shared object this harness lays out
// itself (symbol count, then per symbol its name, type and binding,
// visibility and section), with or without section headers (bit 1), with
// a SysV or a GNU hash table (bit 2); the bytes after the description
// overwrite bytes of the laid-out file (offset, value). An intact built
// file must open, and each entry name must be found exactly when a model
// of the rule says one of its symbols is a visible defined function (near
// misses of the names never are). Any file, intact or not: a refused file
// exports nothing, every answer is the same when asked again, the reader
// looks at no more table entries than the file can hold (one pass), and
// nothing is read outside the file, whose length is a multiple of the page
// size when bit 3 is set (so a read past its end faults).
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "read/module_file.h"

namespace {

const char *const kNames[] = {
    "pam_sm_authenticate", "pam_sm_setcred",       "pam_sm_acct_mgmt",
    "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok",
    "pam_sm_authenticat",  "pam_sm_setcredx",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct Symbol {
    size_t name;  // index into kNames
    unsigned char info;
    unsigned char other;
    bool defined;
};

// The first six names are the entry functions; the others, near misses,
// are never exported whatever the table says.
constexpr size_t kEntryFunctionCount = 6;

bool model_exports(const std::vector<Symbol> &symbols, size_t name)
{
    if (name >= kEntryFunctionCount) {
        return false;
    }
    for (const Symbol &s : symbols) {
        const unsigned type = ELF64_ST_TYPE(s.info);
        const unsigned bind = ELF64_ST_BIND(s.info);
        const unsigned visibility = s.other & 3u;
        if (s.name == name && s.defined && type == STT_FUNC &&
            (bind == STB_GLOBAL || bind == STB_WEAK) &&
            (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
            return true;
        }
    }
    return false;
}

// Whether the module refers to a function the library does not export: the
// check refuses such a module, as a load would fail. Every name here is a
// pam_sm_ name, which the library never exports, and the laid-out file names
// no other library that could define it; only a file with section headers
// is judged (the check finds the table through them).
bool model_needs_missing_function(const std::vector<Symbol> &symbols, bool sections)
{
    if (!sections) {
        return false;
    }
    for (const Symbol &s : symbols) {
        if (!s.defined && ELF64_ST_BIND(s.info) == STB_GLOBAL) {
            return true;
        }
    }
    return false;
}

template <typename T>
size_t put(std::string &file, const T &value)
{
    const size_t at = file.size();
    file.append(reinterpret_cast<const char *>(&value), sizeof value);
    return at;
}

template <typename T>
void put_at(std::string &file, size_t at, const T &value)
{
    std::memcpy(&file[at], &value, sizeof value);
}

void align(std::string &file, size_t to) { file.resize((file.size() + to - 1) / to * to, '\0'); }

constexpr Elf64_Addr kBase = 0x10000;  // where the one load segment maps the file

// Lays out a 64-bit shared object for this machine: header, program
// headers (load, dynamic), symbols, names, hash table, dynamic entries,
// and optionally section headers naming the symbols and their names.
std::string lay_out(const std::vector<Symbol> &symbols, bool sections, bool gnu_hash)
{
    std::string file(sizeof(Elf64_Ehdr), '\0');
    const size_t phoff = file.size();
    Elf64_Phdr load{}, dynamic{};
    put(file, load);
    put(file, dynamic);

    std::string names(1, '\0');
    std::vector<size_t> name_at;
    for (const char *n : kNames) {
        name_at.push_back(names.size());
        names.append(n).push_back('\0');
    }
    align(file, 8);
    const size_t symtab = file.size();
    put(file, Elf64_Sym{});
    for (const Symbol &s : symbols) {
        Elf64_Sym sym{};
        sym.st_name = static_cast<Elf64_Word>(name_at[s.name]);
        sym.st_info = s.info;
        sym.st_other = s.other;
        sym.st_shndx = s.defined ? 7 : SHN_UNDEF;
        sym.st_value = s.defined ? 0x1000 : 0;
        put(file, sym);
    }
    const size_t strtab = file.size();
    file += names;
    align(file, 8);
    const auto count = static_cast<uint32_t>(symbols.size() + 1);
    const size_t hash = file.size();
    if (gnu_hash) {
        // One bucket, symbols from 1 on, one bloom word; the last chain
        // entry carries the end mark.
        const uint32_t head[4] = {1, 1, 1, 6};
        for (uint32_t word : head) {
            put(file, word);
        }
        put(file, ~uint64_t{0});
        put(file, uint32_t{count > 1 ? 1u : 0u});
        for (uint32_t i = 1; i < count; ++i) {
            put(file, uint32_t{i + 1 == count ? 1u : 0u});
        }
    } else {
        put(file, uint32_t{1});
        put(file, count);
        put(file, uint32_t{0});
        for (uint32_t i = 0; i < count; ++i) {
            put(file, uint32_t{0});
        }
    }
    align(file, 8);
    const size_t dyn = file.size();
    const Elf64_Dyn entries[] = {
        {DT_SYMTAB, {kBase + symtab}},
        {DT_STRTAB, {kBase + strtab}},
        {DT_STRSZ, {names.size()}},
        {gnu_hash ? DT_GNU_HASH : DT_HASH, {kBase + hash}},
        {DT_NULL, {0}},
    };
    for (const Elf64_Dyn &e : entries) {
        put(file, e);
    }
    const size_t dyn_end = file.size();

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
#if defined(__aarch64__)
    header.e_machine = EM_AARCH64;
#else
    header.e_machine = EM_X86_64;
#endif
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phoff = phoff;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    if (sections) {
        align(file, 8);
        header.e_shoff = file.size();
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 3;
        // The symbol names serve as section names too: a loader (Android's)
        // refuses a module whose section names it cannot find.
        header.e_shstrndx = 2;
        put(file, Elf64_Shdr{});
        Elf64_Shdr dynsym{};
        dynsym.sh_type = SHT_DYNSYM;
        dynsym.sh_offset = symtab;
        dynsym.sh_size = count * sizeof(Elf64_Sym);
        dynsym.sh_entsize = sizeof(Elf64_Sym);
        dynsym.sh_link = 2;
        put(file, dynsym);
        Elf64_Shdr dynstr{};
        dynstr.sh_type = SHT_STRTAB;
        dynstr.sh_offset = strtab;
        dynstr.sh_size = names.size();
        put(file, dynstr);
    }
    put_at(file, 0, header);
    load.p_type = PT_LOAD;
    load.p_vaddr = kBase;
    load.p_filesz = file.size();
    load.p_memsz = file.size();
    put_at(file, phoff, load);
    dynamic.p_type = PT_DYNAMIC;
    dynamic.p_offset = dyn;
    dynamic.p_vaddr = kBase + dyn;
    dynamic.p_filesz = dyn_end - dyn;
    put_at(file, phoff + sizeof(Elf64_Phdr), dynamic);
    return file;
}

#ifdef __ANDROID__
constexpr bool kSectionsOptional = false;
#else
constexpr bool kSectionsOptional = true;
#endif

// Builds the file the input describes; `intact` when nothing overwrote it.
std::string build(const uint8_t *data, size_t size, std::vector<Symbol> &symbols, bool &intact)
{
    const uint8_t flags = data[0];
    size_t at = 1;
    const size_t count = at < size ? size_t{data[at++]} % 9 : 0;
    for (size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
        symbols.push_back({data[at] % kNameCount, data[at + 1], data[at + 2], data[at + 3] != 0});
    }
    std::string file = lay_out(symbols, (flags & 2) == 0, (flags & 4) != 0);
    intact = true;
    for (; at + 3 <= size; at += 3) {
        const size_t offset = (size_t{data[at]} << 8 | data[at + 1]) % file.size();
        intact = intact && file[offset] == static_cast<char>(data[at + 2]);
        file[offset] = static_cast<char>(data[at + 2]);
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool raw = (data[0] & 1) != 0;
    std::vector<Symbol> symbols;
    bool intact = false;
    std::string file = raw ? std::string(reinterpret_cast<const char *>(data + 1), size - 1)
                           : build(data, size, symbols, intact);
    // What the model answers for: an intact laid-out file that the platform's
    // loader would take (Android's refuses one without section headers).
    const bool sections = (data[0] & 2) == 0;
    const bool modelled = !raw && intact && (kSectionsOptional || sections);
    const bool expect_open = modelled && !model_needs_missing_function(symbols, sections);
    if ((data[0] & 8) != 0) {
        align(file, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    fuzzsup::write_scratch(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    ModuleFile module;
    Text reason;
    const bool opened = module.open(fuzzsup::scratch_file().c_str(), ModuleTarget::host(), reason);
    fuzzsup::check(opened == (reason.size() == 0), "a reason given with success, or none with a refusal");
    if (modelled) {
        fuzzsup::check(opened == expect_open, expect_open ? "a well-formed module was refused"
                                                          : "a module needing what the library lacks was taken");
    }
    // One pass over the tables the file has, however its headers repeat them.
    fuzzsup::check(module.entries_examined() <=
                       file.size() / sizeof(Elf64_Sym) + file.size() / sizeof(Elf64_Dyn),
                   "the reader looked at more entries than the file holds");
    for (size_t name = 0; name < kNameCount; ++name) {
        const bool found = module.exports(kNames[name]);
        fuzzsup::check(module.exports(kNames[name]) == found, "asked again, the reader answered otherwise");
        fuzzsup::check(opened || !found, "a refused file exports a function");
        if (modelled) {
            fuzzsup::check(found == (expect_open && model_exports(symbols, name)),
                           "the reader and the model disagree on an export");
        }
    }
    return 0;
}
