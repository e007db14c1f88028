// A module's argument text turned into one block: pointer slots followed by
// the argument strings, so that one free releases it and a plain copy of
// the block's size duplicates it.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include "pam_internal.h"

namespace {

constexpr size_t kBytesPerCharacter = 1 + sizeof(char *);
// Longest text whose block size still fits the int result.
constexpr size_t kMaxTextLength = INT_MAX / kBytesPerCharacter - 1;

// Blanks split arguments; a bracketed argument keeps its blanks.
constexpr const char *kArgumentSeparators = " \n\t";

// Owns the working copy; it may hold module options worth keeping private,
// so every byte (including the zeros the splitter wrote) is wiped.
struct WorkingCopy {
    char *text;
    size_t length;
    WorkingCopy(char *copy, size_t copy_length) : text(copy), length(copy_length) {}
    WorkingCopy(const WorkingCopy &) = delete;
    WorkingCopy &operator=(const WorkingCopy &) = delete;
    ~WorkingCopy()
    {
        _pam_wipe(text, length);
        std::free(text);
    }
};

// Fills the block from the copy; returns the number of arguments. The
// block has room for length + 1 slots, so the vector always ends with a
// null slot, as a program's does; the string area after them (length + 1
// bytes) still holds every argument with its zero, since arguments are
// separated.
int split_into_block(char *copy, size_t length, char **slots)
{
    char *place = reinterpret_cast<char *>(slots + length + 1);
    int count = 0;
    char *continuation = nullptr;
    for (char *field = _pam_next_token(copy, kArgumentSeparators, &continuation);
         field != nullptr; field = _pam_next_token(nullptr, kArgumentSeparators, &continuation)) {
        const size_t size = std::strlen(field) + 1;
        std::memcpy(place, field, size);
        slots[count++] = place;
        place += size;
    }
    // Modules may walk the vector to a null pointer.
    slots[count] = nullptr;
    return count;
}

}  // namespace

int pam_mkargv(const char *text, char ***argv, int *argc)
{
    *argc = 0;
    *argv = nullptr;
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length == 0) {
        return 0;
    }
    if (length > kMaxTextLength) {
        // Its size cannot be reported in an int: refuse it like a block that
        // cannot be allocated.
        pam_syslog(nullptr, LOG_CRIT, "pam_mkargv: null returned by malloc");
        return 0;
    }
    WorkingCopy copy{_pam_strdup(text), length};
    if (copy.text == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_mkargv: null returned by _pam_strdup");
        return 0;
    }
    const size_t size = (length + 1) * kBytesPerCharacter;
    auto **block = static_cast<char **>(std::malloc(size));
    if (block == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_mkargv: null returned by malloc");
        return static_cast<int>(size);
    }
    *argc = split_into_block(copy.text, length, block);
    *argv = block;
    return static_cast<int>(size);
}
