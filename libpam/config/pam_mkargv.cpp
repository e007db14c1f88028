// A module's argument text turned into one block: pointer slots followed by
// the argument strings, so that one free releases it and a plain copy of
// the block's size duplicates it.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include <security/pam_ext.h>

#include "config/pam_conf_text.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_config.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

namespace {

constexpr size_t kBytesPerCharacter = 1 + sizeof(char *);
// Longest text whose block size still fits the int result.
constexpr size_t kMaxTextLength = INT_MAX / kBytesPerCharacter - 1;

// Splits the text, already copied into the block's string area (length + 1
// bytes after length + 1 slots), in place there: fields only ever move
// towards the area's start, so each is packed behind the one before it,
// and what the packing leaves over (pieces of the text) is wiped. Returns
// the number of arguments; the vector always ends with a null slot, as a
// program's does.
int split_in_block(char **slots, size_t length)
{
    char *const area = reinterpret_cast<char *>(slots + length + 1);
    char *place = area;
    int count = 0;
    char *continuation = nullptr;
    for (char *field = _pam_next_token(area, kPamFieldSeparators, &continuation);
         field != nullptr; field = _pam_next_token(nullptr, kPamFieldSeparators, &continuation)) {
        const size_t size = std::strlen(field) + 1;
        std::memmove(place, field, size);
        slots[count++] = place;
        place += size;
    }
    _pam_wipe(place, static_cast<size_t>(area + length + 1 - place));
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
    const size_t size = (length + 1) * kBytesPerCharacter;
    auto **block = static_cast<char **>(std::malloc(size));
    if (block == nullptr) {
        pam_syslog(nullptr, LOG_CRIT, "pam_mkargv: null returned by malloc");
        return static_cast<int>(size);
    }
    std::memcpy(block + length + 1, text, length + 1);
    *argc = split_in_block(block, length);
    *argv = block;
    return static_cast<int>(size);
}
