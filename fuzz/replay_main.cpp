// Replays fuzz inputs without libFuzzer: every file named on the command
// line, or found directly inside a directory named there, goes once through
// the target's entry function. Used by the normal test suite.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Expands each argument into a sorted list of paths, loads each file whole into memory and hands
// it to the entry function linked in from a target. That function's result is ignored, so a failed
// check shows only if the target ends the process itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> inputs_of(const std::string &path)
{
    struct stat info {};
    // A path that cannot be examined gives an empty list, which main turns into exit status 1.
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {path};
    }
    std::vector<std::string> files;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                files.push_back(path + "/" + name);
            }
        }
        closedir(dir);
    }
    // readdir promises no order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char **argv)
{
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files = inputs_of(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "no inputs in %s\n", argv[i]);
            return 1;
        }
        for (const std::string &file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            std::printf("replay %s (%zu bytes)\n", file.c_str(), bytes.size());
            // Flushed before the call, since an abort in the target would lose buffered output
            // naming the input at fault.
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    // Without arguments the loop never runs, so the status is 1.
    return replayed > 0 ? 0 : 1;
}
