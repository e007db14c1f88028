// Fuzz target: the key-file reader. The input's first line is the key to
// look for, the rest is the file (written to a private scratch file).
#include <cstdlib>
#include <cstring>
#include <string>

#include <security/pam_modutil.h>

#include "fuzz_support.h"

namespace {

void search(const char *key)
{
    char *value = pam_modutil_search_key(nullptr, fuzzsup::scratch_file().c_str(), key);
    if (value != nullptr) {
        // A value never holds the comment mark nor a line end.
        fuzzsup::check(std::strchr(value, '#') == nullptr, "value holds a comment");
        fuzzsup::check(std::strchr(value, '\n') == nullptr, "value holds a line end");
        fuzzsup::consume_string(value);
        std::free(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *text = static_cast<const uint8_t *>(data);
    const auto *newline = static_cast<const uint8_t *>(std::memchr(text, '\n', size));
    const size_t key_length = newline != nullptr ? static_cast<size_t>(newline - text) : size;
    const std::string key(reinterpret_cast<const char *>(text), key_length);
    const size_t file_start = newline != nullptr ? key_length + 1 : size;
    fuzzsup::write_scratch(text + file_start, size - file_start);

    // Twice, to show a leak of the line buffer or the stream on either path.
    search(key.c_str());
    search(key.c_str());
    search("");
    return 0;
}
