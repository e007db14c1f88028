// A module that leaves its pam_* references to the library that loads it
// (it does not name the library) loads and runs in a program linked against
// the shared library, on every platform. Android's linker looks a loaded
// module's symbols up only in the global group and the module's own needed
// libraries, so there this holds only because the library is flagged global.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <syslog.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "scripted_conversation.h"

namespace {

// realpath, not std::filesystem: older Android C++ libraries lack the latter.
std::string canonical(const char *path)
{
    char *resolved = realpath(path, nullptr);
    std::string out = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return out;
}

std::string where(void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return canonical(info.dli_fname);
}

}  // namespace

TEST(ModuleBinding, TheProgramRunsThisTreesSharedLibrary)
{
    EXPECT_EQ(where(reinterpret_cast<void *>(&pam_start)), canonical(LIBPAM_FILE));
}

TEST(ModuleBinding, ModuleNotNamingTheLibraryLoadsAndRunsThroughAStack)
{
    const std::string confdir = PAM_TEST_TMP_DIR "/module-binding";
    mkdir(PAM_TEST_TMP_DIR, 0755);
    mkdir(confdir.c_str(), 0755);
    std::ofstream(confdir + "/binding") << "auth required " UNLINKED_MODULE "\n";

    const pam_conv conversation{fixed_result_conversation<PAM_CONV_ERR>, nullptr};
    pam_handle_t *pamh = nullptr;
    ASSERT_EQ(pam_start_confdir("binding", "someone", &conversation, confdir.c_str(), &pamh),
              PAM_SUCCESS);
    logcap::clear();
    // Before the fix Android's linker refused the module ("cannot locate
    // symbol pam_fail_delay"), so the stack failed without running it.
    EXPECT_EQ(pam_authenticate(pamh, 0), PAM_SUCCESS) << logcap::dump();
    const char *ran = pam_getenv(pamh, "PAM_UNLINKED_RAN");
    EXPECT_STREQ(ran != nullptr ? ran : "(unset)", "yes");
    // Its log line went through the library's logging, "%m" expanded.
    EXPECT_TRUE(logcap::has(LOG_AUTHPRIV | LOG_NOTICE,
                            std::string("pam_unlinked(binding:auth): running for binding: ") +
                                std::strerror(ENOENT)))
        << logcap::dump();
    pam_end(pamh, PAM_SUCCESS);
}
