// segcrypt password salt: prints the segmented crypt of the password.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "segmented_crypt.h"

namespace {

// The invocation name as the usage line shows it: from the character after
// the first '/' on, or the whole word.
const char *invocation_name(const char *argv0)
{
    if (argv0 == nullptr) {
        return "segcrypt";
    }
    const char *slash = std::strchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s password salt\n", invocation_name(argc > 0 ? argv[0] : nullptr));
        return 0;
    }
    char *result = segmented_crypt(argv[1], argv[2]);
    if (result == nullptr) {
        std::fputs(errno == EINVAL ? "segcrypt: invalid salt\n" : "segcrypt: out of memory\n",
                   stderr);
        return 1;
    }
    std::printf("%s\n", result);
    std::free(result);
    return 0;
}
