/*
 * Repeats one operation inside the region callgrind counts, passing a std::function through the
 * plain function pointer and context that bench_measured takes.
 */
#include "measured.h"

#include <cstdio>
#include <cstring>

namespace benchmeasured {

namespace {
int call(void *context) { return (*static_cast<const std::function<int()> *>(context))(); }
}  // namespace

const char *requested(int argc, char **argv)
{
    constexpr char kFlag[] = "--measure=";
    for (int i = 1; i < argc; ++i) {
        // The length leaves out the terminating null, so "--measure=chain:100" matches on 10
        // characters and yields "chain:100", a pointer into argv.
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            return argv[i] + sizeof kFlag - 1;
        }
    }
    return nullptr;
}

int run(const std::string &label, const std::function<int()> &op, long count)
{
    if (op() != 0) {
        std::fprintf(stderr, "%s: the operation failed\n", label.c_str());
        return 1;
    }
    // The const is dropped only to fit the void pointer; call() restores it.
    auto *context = const_cast<std::function<int()> *>(&op);
    if (bench_measured(call, context, count) != 0) {
        std::fprintf(stderr, "%s: the operation failed\n", label.c_str());
        return 1;
    }
    std::printf("measured %s %ld\n", label.c_str(), count);
    return 0;
}

}  // namespace benchmeasured
