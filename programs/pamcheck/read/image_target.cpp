/*
 * Settles which machine's rules module files are judged by, starting from the host's and letting
 * better evidence replace them. A named machine ends the search at once. Otherwise the image's
 * modules are asked first and its linker or C library second, each through ModuleTarget::of_file.
 * Whether the image is Android is found beforehand, because both lookups need it.
 */
#include "read/image_target.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/growable.h"
#include "util/pam_paths.h"

namespace {

bool exists(const Text &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Android keeps its dynamic linker in /system/bin.
bool is_android_image(const char *root)
{
    static constexpr const char *kLinkers[] = {"/system/bin/linker64", "/system/bin/linker"};
    for (const char *linker : kLinkers) {
        Text path;
        path.add(root).add(linker);
        if (exists(path)) {
            return true;
        }
    }
    return false;
}

// The machine of the first ELF file (by name) in the image's module directory.
bool machine_of_modules(const char *root, bool android, ModuleTarget &out)
{
    Text dir;
    dir.add(root).add(PAM_MODULE_DIR);
    dirent **entries = nullptr;
    // Sorting makes the answer independent of directory order. A failed scan gives -1, so the loop
    // is skipped and the null list is freed harmlessly.
    const int count = scandir(dir.c_str(), &entries, nullptr, alphasort);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        // After a match the loop still runs on, since each entry has to be freed. Names starting
        // with a dot are passed over.
        if (!found && entries[i]->d_name[0] != '.') {
            Text path;
            path.add(dir.c_str()).add('/').add(entries[i]->d_name);
            found = ModuleTarget::of_file(path.c_str(), android, out);
        }
        std::free(entries[i]);
    }
    std::free(entries);
    return found;
}

// The machine of the image's dynamic linker or C library.
bool machine_of_system(const char *root, bool android, ModuleTarget &out)
{
    // Order decides: an image with both linker64 and linker is judged by linker64 when that file
    // is accepted.
    static constexpr const char *kFiles[] = {
        "/system/bin/linker64",        "/system/bin/linker",         "/system/lib64/libc.so",
        "/system/lib/libc.so",         "/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1",
        "/lib/ld-linux-armhf.so.3"};
    for (const char *file : kFiles) {
        Text path;
        path.add(root).add(file);
        if (ModuleTarget::of_file(path.c_str(), android, out)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool image_target(const char *root, const char *machine, ModuleTarget &out)
{
    out = ModuleTarget::host();
    const bool android = root != nullptr ? is_android_image(root) : out.android;
    if (machine != nullptr) {
        return ModuleTarget::named(machine, android, out);
    }
    if (root != nullptr && !machine_of_modules(root, android, out) &&
        !machine_of_system(root, android, out)) {
        // Nothing in the image tells: its modules are judged as this machine's.
        out.android = android;
    }
    return true;
}
