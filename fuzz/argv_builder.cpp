// Fuzz target: the field splitter and the argument-vector builder. The
// first byte gives how many of the following bytes form the separator set
// for a direct run of the splitter; the rest is the text. The whole input
// after the first byte is also built into an argument vector, whose every
// argument must lie inside the block and end inside it, and whose slot
// after the last argument must be null.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "config/pam_config.h"

namespace {

void split_directly(const std::string &separators, std::vector<char> text)
{
    text.push_back('\0');
    char *const begin = text.data();
    char *const end = begin + text.size();
    char *continuation = nullptr;
    size_t fields = 0;
    for (char *field = _pam_next_token(begin, separators.c_str(), &continuation);
         field != nullptr;
         field = _pam_next_token(nullptr, separators.c_str(), &continuation)) {
        fuzzsup::check(field >= begin && field < end, "field outside the text");
        fuzzsup::check(std::memchr(field, '\0', static_cast<size_t>(end - field)) != nullptr,
                       "field not terminated inside the text");
        fuzzsup::check(continuation == nullptr || (continuation > field && continuation < end),
                       "continuation outside the text");
        fuzzsup::consume_string(field);
        fuzzsup::check(++fields <= text.size(), "more fields than characters");
    }
}

void build_vector(const std::string &text)
{
    char **argv = nullptr;
    int argc = -1;
    int size = pam_mkargv(text.c_str(), &argv, &argc);
    const size_t length = std::strlen(text.c_str());
    if (length == 0) {
        fuzzsup::check(size == 0 && argv == nullptr && argc == 0, "empty text made a vector");
        return;
    }
    fuzzsup::check(argv != nullptr, "no vector for a non-empty text");
    fuzzsup::check(static_cast<size_t>(size) == (length + 1) * (1 + sizeof(char *)),
                   "block size differs from its definition");
    fuzzsup::check(argc >= 0 && static_cast<size_t>(argc) <= (length + 1) / 2,
                   "argument count out of range");
    const char *block = reinterpret_cast<const char *>(argv);
    // length + 1 slots: the last argument's is followed by a null one.
    const char *strings = reinterpret_cast<const char *>(argv + length + 1);
    const char *block_end = block + size;
    fuzzsup::check(argv[argc] == nullptr, "vector not ended by a null slot");
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        fuzzsup::check(arg >= strings && arg < block_end, "argument outside the string area");
        fuzzsup::check(std::memchr(arg, '\0', static_cast<size_t>(block_end - arg)) != nullptr,
                       "argument not terminated inside the block");
        fuzzsup::consume_string(arg);
    }
    std::free(argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t separator_count = std::min<size_t>(data[0] % 8, size - 1);
    std::string separators(reinterpret_cast<const char *>(data + 1), separator_count);
    separators.resize(std::strlen(separators.c_str()));
    const char *text = reinterpret_cast<const char *>(data + 1 + separator_count);
    split_directly(separators, std::vector<char>(text, text + (size - 1 - separator_count)));

    const std::string whole(reinterpret_cast<const char *>(data + 1), size - 1);
    // Twice: the builder keeps no state between calls.
    build_vector(whole);
    build_vector(whole);
    return 0;
}
