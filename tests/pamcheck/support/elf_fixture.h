// Module files made in code for the module check: an ordinary one that
// defines chosen entry functions, and hostile ones whose headers make a
// careless reader go over the same table again and again.
#ifndef PAMCHECK_TEST_ELF_FIXTURE_H
#define PAMCHECK_TEST_ELF_FIXTURE_H

#include <cstddef>
#include <string>
#include <vector>

namespace elf_fixture {

struct Shape {
    // How the symbol table is found: through section headers, or (with
    // section headers that name no symbol table) through the dynamic segment.
    bool by_segments = false;
    // Section headers (or dynamic segment headers) that all name the same
    // symbol table: a well-formed module has one.
    size_t table_headers = 1;
    // Entries of each dynamic segment before its end marker.
    size_t dynamic_entries = 8;
    // Defined functions that are no entry function, before the named ones.
    size_t filler_symbols = 0;
    std::vector<std::string> functions;  // defined, visible functions
    int machine = 0;                     // ELF machine number; 0: this machine's
    // Hostile string tables (by sections only): the names end in this many
    // bytes without a zero byte, and this many undefined references and
    // (in a dynamic section) needed-library entries name that tail; one
    // undefined reference to a pam_ function nothing provides comes first,
    // so that the needed libraries are looked at too.
    size_t unterminated_tail = 0;
    size_t references_into_tail = 0;
    size_t needed_into_tail = 0;
};

// A 64-bit machine other than this one, with its name as pamcheck gives it.
struct OtherMachine {
    int number;
    const char *name;
};
OtherMachine other_machine();

// The file's bytes: an ELF shared object (for this machine unless the shape names another).
std::string module_bytes(const Shape &shape);

// A module file with all six entry functions, written at `path`.
void write_plain_module(const std::string &path, int machine = 0);

void write_file(const std::string &path, const std::string &bytes);

}  // namespace elf_fixture

#endif
