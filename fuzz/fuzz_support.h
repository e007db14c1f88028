// What every fuzz target shares: a sink the optimizer cannot see through,
// a failure report that crashes loudly (so libFuzzer keeps the input), the
// fixture directory, and a private scratch file for the readers of files.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsup {

// Folds a value into a global the compiler must assume is read.
void consume(uint64_t value);
void consume_string(const char *s);

// Reports a broken invariant and aborts: a finding.
[[noreturn]] void fail(const char *what);
inline void check(bool ok, const char *what)
{
    if (!ok) {
        fail(what);
    }
}

// Directory of the fixture configuration files that include and substack
// lines may name.
const char *conf_dir();

// One scratch file per process (in memory), rewritten for every input; a
// path that opens it.
const std::string &scratch_file();
// Replaces the scratch file's content with these bytes.
void write_scratch(const uint8_t *data, size_t size);

}  // namespace fuzzsup

#endif
