// A module linked from the stand-alone module-utility objects loads against
// the shared library built in this tree and runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "record/pam_handle.h"

namespace {

using Entry = int (*)(pam_handle_t *, int, int, const char **);
using Sanitize = int (*)(pam_handle_t *);

// Android's platform C++ library has no file-system part: plain POSIX here.
std::string canonical(const char *path)
{
    char *resolved = realpath(path, nullptr);
    std::string result = resolved != nullptr ? resolved : path;
    free(resolved);
    return result;
}

void make_dirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) {
            return;
        }
    }
}

std::string where(void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return canonical(info.dli_fname);
}

// A handle really started from this tree's library (with a configuration
// of no lines), held as a module holds it during a dispatch, and ended by
// the library, which hands back the module data it kept.
class StartedHandle {
public:
    StartedHandle()
    {
        static const pam_conv no_conversation{nullptr, nullptr};
        make_dirs(kConfdir);
        std::ofstream(std::string(kConfdir) + "/other") << "# no modules\n";
        if (pam_start_confdir("objects", nullptr, &no_conversation, kConfdir, &pamh_) ==
            PAM_SUCCESS) {
            pamh_->caller = CALLER_MODULE;
        }
    }
    ~StartedHandle()
    {
        if (pamh_ != nullptr) {
            pamh_->caller = CALLER_APPLICATION;
            pam_end(pamh_, PAM_SUCCESS);
        }
    }
    StartedHandle(const StartedHandle &) = delete;
    StartedHandle &operator=(const StartedHandle &) = delete;
    pam_handle_t *get() const { return pamh_; }
    int kept() const
    {
        int n = 0;
        for (const pam_data_entry *e = pamh_->data_list; e != nullptr; e = e->next) {
            ++n;
        }
        return n;
    }

private:
    static constexpr const char *kConfdir = PAM_TEST_TMP_DIR "/objects-confdir";
    pam_handle_t *pamh_ = nullptr;
};

class ObjectsModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = dlopen(OBJECTS_MODULE, RTLD_NOW);
        ASSERT_NE(module, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (module != nullptr) {
            dlclose(module);
        }
    }

    static std::string write_file(const std::string &name, const std::string &text)
    {
        make_dirs(PAM_TEST_TMP_DIR);
        std::string path = std::string(PAM_TEST_TMP_DIR) + "/objects-" + name;
        std::ofstream(path) << text;
        return path;
    }

    void *module = nullptr;
};

TEST_F(ObjectsModule, UtilitiesComeFromTheModuleAndTheRestFromThisTreesLibrary)
{
    std::string module_path = canonical(OBJECTS_MODULE);
    for (const char *name : {"pam_modutil_getpwnam", "pam_modutil_user_in_group_nam_nam",
                             "pam_modutil_search_key", "pam_modutil_read",
                             "pam_modutil_sanitize_helper_fds"}) {
        void *symbol = dlsym(module, name);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_EQ(where(symbol), module_path) << name;
    }
    std::string library = where(reinterpret_cast<void *>(&pam_get_data));
    EXPECT_EQ(library.rfind(PAM_TEST_BINARY_DIR, 0), 0u) << library;
    EXPECT_NE(library.find("libpam.so"), std::string::npos) << library;
}

TEST_F(ObjectsModule, AuthenticationEntryRunsEveryLinkedFamily)
{
    auto authenticate = reinterpret_cast<Entry>(dlsym(module, "pam_sm_authenticate"));
    ASSERT_NE(authenticate, nullptr);
    std::string keys = write_file("keys", "# settings\nMode = strict\n");
    std::string passwd = write_file("passwd", "root:x:0:0::/root:/bin/sh\n");
    const char *argv[] = {"root", keys.c_str(), "mode", "strict", passwd.c_str()};
    StartedHandle handle;
    ASSERT_NE(handle.get(), nullptr);
    EXPECT_EQ(authenticate(handle.get(), 0, 5, argv), PAM_SUCCESS);
    // Records by name and by id, the group, and the membership test's own
    // account and group records.
    EXPECT_EQ(handle.kept(), 5);
}

TEST_F(ObjectsModule, SanitiserFromItsObjectRunsInAChild)
{
#ifdef OBJECTS_TEST_EMULATED
    GTEST_SKIP() << "a child forked by a test running under qemu-user never runs here";
#endif
    auto sanitize = reinterpret_cast<Sanitize>(dlsym(module, "objects_module_sanitize"));
    ASSERT_NE(sanitize, nullptr);
    int spare = dup(0);
    pid_t child = fork();
    if (child == 0) {
        // A small hard limit keeps the closing loop short; under qemu-user
        // every close is emulated, and thousands of them take minutes.
        struct rlimit narrow {64, 64};
        if (spare >= 64 || setrlimit(RLIMIT_NOFILE, &narrow) != 0) {
            _exit(2);
        }
        StartedHandle handle;
        if (handle.get() == nullptr) {
            _exit(3);
        }
        int result = sanitize(handle.get());
        // Descriptor `spare` must be gone, standard input an empty pipe.
        char c;
        bool ok = result == 0 && fcntl(spare, F_GETFD) < 0 && read(0, &c, 1) == 0;
        _exit(ok ? 0 : 1);
    }
    close(spare);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
