// Field splitter for configuration text: works in place, allocates nothing.
#include <array>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_config.h"

namespace {

using SeparatorTable = std::array<bool, 256>;

// Flags every byte of `separators`, and the terminating zero too: the scan
// over a field then tests one entry per byte instead of the zero and the
// entry. Bytes are compared unsigned so that characters above 127 work
// alike where char is signed and where it is not.
SeparatorTable separator_table(const char *separators)
{
    SeparatorTable table{};
    table[0] = true;
    for (const char *c = separators; c != nullptr && *c != '\0'; ++c) {
        table[static_cast<unsigned char>(*c)] = true;
    }
    return table;
}

// The blanks every configuration field and argument is split by, flagged
// once at compile time: a table built per field costs as much as a split.
constexpr char kBlanks[] = " \n\t";
constexpr SeparatorTable kBlankTable = [] {
    SeparatorTable table{};
    table[0] = true;
    for (const char *c = kBlanks; *c != '\0'; ++c) {
        table[static_cast<unsigned char>(*c)] = true;
    }
    return table;
}();

bool are_blanks(const char *separators)
{
    return separators != nullptr && separators[0] == ' ' && separators[1] == '\n' &&
           separators[2] == '\t' && separators[3] == '\0';
}

// True for a separator and for the terminating zero.
bool ends_field(const SeparatorTable &table, char c)
{
    return table[static_cast<unsigned char>(c)];
}

// The continuation after a field that ended just before `next`.
char *continuation_at(char *next) { return *next == '\0' ? nullptr : next; }

// Bracketed field starting after '[': "\]" keeps a ']', the first other ']'
// closes it. Characters move left over the dropped backslashes.
char *cut_bracketed(char *start, char **continuation)
{
    char *read = start;
    char *write = start;
    while (*read != '\0' && *read != ']') {
        if (read[0] == '\\' && read[1] == ']') {
            *write++ = ']';
            read += 2;
        } else {
            *write++ = *read++;
        }
    }
    // Taken before the terminator is written: `write` may sit on the ']'.
    *continuation = *read == ']' ? continuation_at(read + 1) : nullptr;
    *write = '\0';
    return start;
}

char *cut_plain(char *start, const SeparatorTable &table, char **continuation)
{
    char *end = start;
    while (!ends_field(table, *end)) {
        ++end;
    }
    if (*end == '\0') {
        *continuation = nullptr;
    } else {
        *end = '\0';
        *continuation = continuation_at(end + 1);
    }
    return start;
}

char *next_token(char *text, const SeparatorTable &table, char **continuation)
{
    while (*text != '\0' && ends_field(table, *text)) {
        ++text;
    }
    if (*text == '\0') {
        *continuation = nullptr;
        return nullptr;
    }
    if (*text == '[') {
        return cut_bracketed(text + 1, continuation);
    }
    return cut_plain(text, table, continuation);
}

}  // namespace

char *_pam_next_token(char *text, const char *separators, char **continuation)
{
    if (text == nullptr) {
        text = *continuation;
        if (text == nullptr) {
            return nullptr;
        }
    }
    if (are_blanks(separators)) {
        return next_token(text, kBlankTable, continuation);
    }
    return next_token(text, separator_table(separators), continuation);
}
