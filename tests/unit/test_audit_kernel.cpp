// The audit step against the real libaudit and this machine's kernel: this
// executable links no audit double. Whether the kernel takes the record or
// has no audit support, the operation's result is the modules' result.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "chain_fixture.h"

using namespace chainfix;

namespace {

extern "C" int audit_open(void);

// Where the audit step's audit_open lives: in libaudit when the build
// found it, else in the library's own stand-in inside this executable.
TEST(AuditKernel, RecordsGoThroughLibauditOrTheStandIn)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&audit_open), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::string where = info.dli_fname;
    void *libaudit = dlopen("libaudit.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (libaudit != nullptr) {
        EXPECT_NE(where.find("libaudit.so"), std::string::npos) << where;
        dlclose(libaudit);
    } else {
        Dl_info self{};
        static int marker;
        ASSERT_NE(dladdr(&marker, &self), 0);
        EXPECT_STREQ(info.dli_fname, self.dli_fname);
    }
}

TEST(AuditKernel, OperationResultIsTheModulesResult)
{
    for (int result : {PAM_SUCCESS, PAM_AUTH_ERR}) {
        Stack stack({mod("kernelcheck", required, result)});
        Handle h;
        h.use(stack);
        EXPECT_EQ(pam_authenticate(h.get(), 0), result);
        EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    }
}

TEST(AuditKernel, EndOfAHandleWithoutRecordSucceeds)
{
    Handle h;
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
}

}  // namespace
