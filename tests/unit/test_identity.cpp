// The suite must exercise the library built in this tree, never a copy
// installed on the host.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <string>

TEST(Identity, PamStartComesFromThisExecutable)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&pam_start), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::string where = info.dli_fname;
    EXPECT_EQ(where.find("libpam.so"), std::string::npos) << where;
    Dl_info self{};
    static int marker;
    ASSERT_NE(dladdr(&marker, &self), 0);
    EXPECT_STREQ(info.dli_fname, self.dli_fname);
}

TEST(Identity, HostLibraryIsNotLoaded)
{
    EXPECT_EQ(dlopen("libpam.so.0", RTLD_NOLOAD | RTLD_LAZY), nullptr);
}
