/*
 * Builds small 64-bit ELF shared objects in memory, byte by byte, and writes them to disk, so
 * tests can feed a reader well-formed or deliberately awkward modules. The names and symbols are
 * gathered first, because their sizes fix the offsets of everything after them. One of two layouts
 * then places them: one describes the symbol table through section headers, the other through
 * program headers and a dynamic segment. Each layout computes its offsets, allocates a zeroed
 * buffer of the final size, then copies the pieces in, so padding and unset fields read as zero.
 */
#include "elf_fixture.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace elf_fixture {

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
#error "elf_fixture: add this machine's ELF machine number"
#endif

static_assert(sizeof(void *) == 8, "the fixtures are 64-bit objects");

// Copies the object's raw bytes, since `at` need not suit T's alignment. Nothing checks the range:
// the caller must already have sized `bytes` to hold `at + sizeof value`.
template <typename T>
void put(std::string &bytes, size_t at, const T &value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Rounds up to a multiple of 8, leaving multiples alone: 13 becomes 20 & ~7 = 16, and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Names, symbols and (by segments) the hash table every layout shares.
struct Tables {
    // The braces make a one-character string holding NUL, so offset 0 is the empty name. Headers
    // whose sh_name stays zero resolve to it.
    std::string names{'\0'};
    // ELF reserves symbol 0 as the null symbol, so real symbols start at index 1.
    std::vector<Elf64_Sym> symbols{Elf64_Sym{}};

    size_t tail_at = 0;  // where the unterminated tail starts

    explicit Tables(const Shape &shape)
    {
        // Every filler stores its own copy of the name, so each one adds 11 bytes of names as well
        // as a symbol.
        for (size_t i = 0; i < shape.filler_symbols; ++i) {
            add("pam_filler");
        }
        for (const std::string &f : shape.functions) {
            add(f);
        }
        if (shape.references_into_tail + shape.needed_into_tail + shape.unterminated_tail == 0) {
            return;
        }
        // An ordinary, terminated undefined symbol goes in before the tail, so that the tail stays
        // the last thing in the names.
        add("pam_nobody_provides_this");
        symbols.back().st_shndx = SHN_UNDEF;
        tail_at = names.size();
        // No NUL follows, so a name starting at tail_at runs to the very end of the string table.
        names.append(shape.unterminated_tail, 'x');
        Elf64_Sym into_tail{};
        into_tail.st_name = static_cast<Elf64_Word>(tail_at);
        into_tail.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        // Inserting after index 0 keeps the null symbol first and puts these ahead of the others.
        // With two references and one function the order is null, tail, tail, function,
        // pam_nobody_provides_this.
        symbols.insert(symbols.begin() + 1, shape.references_into_tail, into_tail);
    }
    // The name's offset is taken before appending: "pam_sm_setcred" added first gets offset 1, and
    // the next name gets 16. A nonzero section index is what marks the symbol as defined.
    void add(const std::string &name)
    {
        Elf64_Sym s{};
        s.st_name = static_cast<Elf64_Word>(names.size());
        s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        s.st_shndx = 1;
        s.st_value = 0x1000;
        names += name;
        names += '\0';
        symbols.push_back(s);
    }
};

// A machine of 0 selects the build's own. The table offsets and counts stay zero until the layout
// fills them in, which it must do before copying the header into the file.
Elf64_Ehdr header(int machine)
{
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
    h.e_machine = static_cast<Elf64_Half>(machine != 0 ? machine : kMachine);
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof(Elf64_Ehdr);
    return h;
}

// Section 0 is the null section; the strings serve as the section names
// too, so that the file names them as every linker's output does (Android's
// linker refuses a module whose section names it cannot find).
constexpr size_t kStringsSection = 1;

void put_section_headers(Elf64_Ehdr &h, size_t headers_at, size_t count)
{
    h.e_shoff = headers_at;
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = static_cast<Elf64_Half>(count);
    h.e_shstrndx = static_cast<Elf64_Half>(kStringsSection);
}

Elf64_Shdr strings_section(size_t names_at, const Tables &t)
{
    Elf64_Shdr strings{};
    strings.sh_type = SHT_STRTAB;
    strings.sh_offset = names_at;
    strings.sh_size = t.names.size();
    return strings;
}

// With three table headers and a dynamic section, count is 6: null, strings, tables at 2 to 4,
// dynamic at 5. All the table headers describe the same symbols, so more headers mean more
// scanning for a reader without more symbol data.
std::string by_sections(const Shape &shape, const Tables &t)
{
    size_t names_at = sizeof(Elf64_Ehdr);
    size_t symbols_at = align8(names_at + t.names.size());
    size_t dynamic_at = align8(symbols_at + t.symbols.size() * sizeof(Elf64_Sym));
    size_t dynamic_size = shape.needed_into_tail == 0 ? 0 : (shape.needed_into_tail + 1) * sizeof(Elf64_Dyn);
    size_t headers_at = align8(dynamic_at + dynamic_size);
    // The null section, the strings, then the symbol table headers (and the
    // dynamic section last).
    size_t count = kStringsSection + 1 + shape.table_headers + (dynamic_size != 0 ? 1 : 0);
    // e_shnum has 16 bits, so larger counts are refused before the buffer is allocated.
    if (count > 0xff00) {
        throw std::invalid_argument("too many section headers");
    }
    std::string bytes(headers_at + count * sizeof(Elf64_Shdr), '\0');
    Elf64_Ehdr h = header(shape.machine);
    put_section_headers(h, headers_at, count);
    put(bytes, 0, h);
    std::memcpy(bytes.data() + names_at, t.names.data(), t.names.size());
    std::memcpy(bytes.data() + symbols_at, t.symbols.data(), t.symbols.size() * sizeof(Elf64_Sym));
    put(bytes, headers_at + kStringsSection * sizeof(Elf64_Shdr), strings_section(names_at, t));
    Elf64_Shdr table{};
    table.sh_type = SHT_DYNSYM;
    table.sh_offset = symbols_at;
    table.sh_size = t.symbols.size() * sizeof(Elf64_Sym);
    table.sh_entsize = sizeof(Elf64_Sym);
    table.sh_link = kStringsSection;
    for (size_t i = kStringsSection + 1; i < kStringsSection + 1 + shape.table_headers; ++i) {
        put(bytes, headers_at + i * sizeof(Elf64_Shdr), table);
    }
    if (dynamic_size != 0) {
        // Every entry names the same unterminated tail; the extra last slot becomes the DT_NULL
        // terminator.
        std::vector<Elf64_Dyn> dynamic(shape.needed_into_tail + 1, Elf64_Dyn{DT_NEEDED, {t.tail_at}});
        dynamic.back() = {DT_NULL, {0}};
        std::memcpy(bytes.data() + dynamic_at, dynamic.data(), dynamic_size);
        Elf64_Shdr section{};
        section.sh_type = SHT_DYNAMIC;
        section.sh_offset = dynamic_at;
        section.sh_size = dynamic_size;
        section.sh_entsize = sizeof(Elf64_Dyn);
        section.sh_link = kStringsSection;
        put(bytes, headers_at + (count - 1) * sizeof(Elf64_Shdr), section);
    }
    return bytes;
}

std::string by_segments(const Shape &shape, const Tables &t)
{
    size_t names_at = sizeof(Elf64_Ehdr);
    size_t symbols_at = align8(names_at + t.names.size());
    size_t hash_at = align8(symbols_at + t.symbols.size() * sizeof(Elf64_Sym));
    // Room for the two counts and the single bucket only; no chain words are stored, so the table
    // gives a symbol count rather than working lookups.
    size_t dynamic_at = hash_at + 3 * sizeof(Elf64_Word);
    dynamic_at = align8(dynamic_at);
    // Slots 0 to 4 are always filled, hence the minimum of 5. Asking for 8 gives 9 records: five
    // real ones, DT_DEBUG padding in 5 to 7, and DT_NULL in 8.
    size_t entries = shape.dynamic_entries < 5 ? 5 : shape.dynamic_entries;
    size_t segments_at = dynamic_at + (entries + 1) * sizeof(Elf64_Dyn);
    // One PT_LOAD comes first, then table_headers copies of the same PT_DYNAMIC header.
    size_t count = shape.table_headers + 1;
    if (count > 0xff00) {
        throw std::invalid_argument("too many program headers");
    }
    // Section headers that name no symbol table: the reader must go
    // through the dynamic segment.
    size_t sections_at = segments_at + count * sizeof(Elf64_Phdr);
    std::string bytes(sections_at + (kStringsSection + 1) * sizeof(Elf64_Shdr), '\0');
    Elf64_Ehdr h = header(shape.machine);
    h.e_phoff = segments_at;
    h.e_phentsize = sizeof(Elf64_Phdr);
    h.e_phnum = static_cast<Elf64_Half>(count);
    put_section_headers(h, sections_at, kStringsSection + 1);
    put(bytes, 0, h);
    put(bytes, sections_at + kStringsSection * sizeof(Elf64_Shdr), strings_section(names_at, t));
    std::memcpy(bytes.data() + names_at, t.names.data(), t.names.size());
    std::memcpy(bytes.data() + symbols_at, t.symbols.data(), t.symbols.size() * sizeof(Elf64_Sym));
    // A hash table of one bucket: its chain count is the symbol count.
    Elf64_Word hash[3] = {1, static_cast<Elf64_Word>(t.symbols.size()), 0};
    std::memcpy(bytes.data() + hash_at, hash, sizeof hash);
    // Addresses are file offsets: one loaded segment maps the whole file.
    std::vector<Elf64_Dyn> dynamic(entries + 1, Elf64_Dyn{DT_DEBUG, {0}});
    dynamic[0] = {DT_STRTAB, {names_at}};
    dynamic[1] = {DT_STRSZ, {t.names.size()}};
    dynamic[2] = {DT_SYMTAB, {symbols_at}};
    dynamic[3] = {DT_SYMENT, {sizeof(Elf64_Sym)}};
    dynamic[4] = {DT_HASH, {hash_at}};
    dynamic[entries] = {DT_NULL, {0}};
    std::memcpy(bytes.data() + dynamic_at, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn));
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_filesz = bytes.size();
    load.p_memsz = bytes.size();
    put(bytes, segments_at, load);
    Elf64_Phdr segment{};
    segment.p_type = PT_DYNAMIC;
    segment.p_offset = dynamic_at;
    segment.p_vaddr = dynamic_at;
    segment.p_filesz = dynamic.size() * sizeof(Elf64_Dyn);
    for (size_t i = 1; i < count; ++i) {
        put(bytes, segments_at + i * sizeof(Elf64_Phdr), segment);
    }
    return bytes;
}

}  // namespace

std::string module_bytes(const Shape &shape)
{
    Tables tables(shape);
    return shape.by_segments ? by_segments(shape, tables) : by_sections(shape, tables);
}

// Replaces any existing file. A failed open is caught by the same check, as writing to a failed
// stream leaves it failed.
void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

OtherMachine other_machine()
{
    return kMachine == EM_AARCH64 ? OtherMachine{EM_X86_64, "x86_64"}
                                  : OtherMachine{EM_AARCH64, "aarch64"};
}

// Passing 0 builds for the current machine; other_machine() supplies a number for a foreign one.
void write_plain_module(const std::string &path, int machine)
{
    Shape shape;
    shape.machine = machine;
    shape.functions = {"pam_sm_authenticate", "pam_sm_setcred",       "pam_sm_acct_mgmt",
                       "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok"};
    write_file(path, module_bytes(shape));
}

}  // namespace elf_fixture
