// The audit step against the real libaudit and this machine's kernel: this
// executable links no audit double. Whether the kernel takes the record or
// has no audit support, the operation's result is the modules' result.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "scripted_stack.h"

using namespace stackfix;

namespace {

// The audit step reaches libaudit when the build found it, else the
// library's hidden stand-in; never the test double, which this executable
// must not contain.
TEST(AuditKernel, NoAuditDoubleIsLinkedIn)
{
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN8auditdbl7recordsEv"), nullptr);
    void *libaudit = dlopen("libaudit.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (libaudit != nullptr) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, "audit_open"), dlsym(libaudit, "audit_open"));
        dlclose(libaudit);
    } else {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, "audit_open"), nullptr);
    }
}

TEST(AuditKernel, OperationResultIsTheModulesResult)
{
    for (int result : {PAM_SUCCESS, PAM_AUTH_ERR}) {
        Stack stack({mod("kernelcheck", required, result)});
        TestHandle h(kWalkable);
        use(h, stack);
        EXPECT_EQ(pam_authenticate(h.get(), 0), result);
        EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
    }
}

TEST(AuditKernel, EndOfAHandleWithoutRecordSucceeds)
{
    TestHandle h(kWalkable);
    EXPECT_EQ(_pam_audit_at_end(h.get()), PAM_SUCCESS);
}

}  // namespace
