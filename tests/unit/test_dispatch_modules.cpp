// The dispatch engine end to end: configuration files read by the real
// reader, real modules loaded through the loader (tests/modules), and what
// they log while the walk names them on the handle.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audit_double.h"
#include "log_capture.h"
#include "pam_internal.h"
#include "sysroot.h"

namespace {

constexpr int kErr = LOG_AUTHPRIV | LOG_ERR;

// A handle for `service` whose configuration is read from a private
// directory, as a start with a configuration directory leaves it.
class ConfiguredHandle {
public:
    ConfiguredHandle(const char *service, const sysroot::TempDir &confdir)
        : pamh_(static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t))))
    {
        pamh_->caller = CALLER_APPLICATION;
        pamh_->resume_state.status = PAM_PERM_DENIED;
        pamh_->service = strdup(service);
        pamh_->confdir = strdup(confdir.path().c_str());
    }
    ~ConfiguredHandle()
    {
        _pam_free_handlers(pamh_);
        std::free(pamh_->resume_state.substates);
        std::free(pamh_->service);
        std::free(pamh_->confdir);
        std::free(pamh_);
    }
    ConfiguredHandle(const ConfiguredHandle &) = delete;
    ConfiguredHandle &operator=(const ConfiguredHandle &) = delete;

    pam_handle_t *get() const { return pamh_; }

private:
    pam_handle_t *pamh_;
};

class DispatchModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        auditdbl::reset();
        logcap::clear();
    }

    // The message a module writes with log=<text> during `word` of svc.
    static bool module_logged(const char *module, const char *word, const std::string &text)
    {
        return logcap::has(kErr, std::string(module) + "(svc:" + word + "): " + text);
    }

    sysroot::TempDir confdir_;
};

TEST_F(DispatchModules, SufficientModuleEndsTheStackAndGrants)
{
    confdir_.write("svc", "auth required pam_script.so auth=success log=first\n"
                          "auth sufficient pam_authonly.so\n"
                          "auth required pam_script.so auth=auth_err log=never\n");
    ConfiguredHandle h("svc", confdir_);

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_TRUE(module_logged("pam_script", "auth", "first")) << logcap::dump();
    EXPECT_FALSE(logcap::contains("never")) << logcap::dump();
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].op, "PAM:authentication grantors=pam_script,pam_authonly");
    EXPECT_EQ(h.get()->module_name, nullptr);
    EXPECT_EQ(h.get()->caller, CALLER_APPLICATION);
}

TEST_F(DispatchModules, DoneInsideSubstackEndsOnlyTheSubstack)
{
    confdir_.write("inner", "auth sufficient pam_script.so auth=success log=inner-done\n"
                            "auth required pam_script.so auth=auth_err log=inner-skipped\n");
    confdir_.write("svc", "auth substack inner\n"
                          "auth required pam_script.so auth=success log=after\n");
    ConfiguredHandle h("svc", confdir_);

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_TRUE(module_logged("pam_script", "auth", "inner-done")) << logcap::dump();
    EXPECT_TRUE(module_logged("pam_script", "auth", "after")) << logcap::dump();
    EXPECT_FALSE(logcap::contains("inner-skipped")) << logcap::dump();
}

TEST_F(DispatchModules, BracketedJumpSkipsLinesAndBrokenJumpIsLogged)
{
    confdir_.write("svc", "auth [success=1 default=bad] pam_script.so auth=success\n"
                          "auth required pam_script.so auth=auth_err log=jumped-over\n"
                          "auth required pam_script.so auth=success log=landed\n"
                          "auth [success=1 default=bad] pam_script.so auth=success log=last\n");
    ConfiguredHandle h("svc", confdir_);

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    EXPECT_FALSE(logcap::contains("jumped-over")) << logcap::dump();
    EXPECT_TRUE(module_logged("pam_script", "auth", "landed")) << logcap::dump();
    EXPECT_TRUE(module_logged("pam_script", "auth", "last")) << logcap::dump();
    EXPECT_TRUE(logcap::has(kErr, "pam bad jump in stack")) << logcap::dump();
}

TEST_F(DispatchModules, SetcredReplaysAuthenticateButReturnsItsOwnResult)
{
    confdir_.write("svc", "auth required pam_script.so auth=success setcred=cred_err log=one\n"
                          "auth optional pam_script.so auth=auth_err setcred=success\n");
    ConfiguredHandle h("svc", confdir_);

    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(_pam_dispatch(h.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED), PAM_CRED_ERR);
    EXPECT_TRUE(module_logged("pam_script", "setcred", "one")) << logcap::dump();
    auto records = auditdbl::records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].type, 1103);
    EXPECT_EQ(records[1].op, "PAM:setcred grantors=?");
}

TEST_F(DispatchModules, MissingModuleAndMissingSymbolFailTheirLines)
{
    confdir_.write("svc", "auth required pam_does_not_exist.so\n"
                          "auth required pam_script.so auth=success\n");
    ConfiguredHandle h("svc", confdir_);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_MODULE_UNKNOWN);

    // pam_authonly has no setcred function: its setcred handler has none.
    confdir_.write("svc", "auth required pam_authonly.so\n");
    ConfiguredHandle other("svc", confdir_);
    EXPECT_EQ(_pam_dispatch(other.get(), 0, CHOICE_AUTHENTICATE), PAM_SUCCESS);
    EXPECT_EQ(_pam_dispatch(other.get(), PAM_ESTABLISH_CRED, CHOICE_SETCRED),
              PAM_MODULE_UNKNOWN);
}

TEST_F(DispatchModules, UnusableLineDeniesWhileTheRestStillRuns)
{
    // A substack whose file is missing leaves a must-fail handler behind.
    confdir_.write("svc", "auth substack nosuchfile\n"
                          "auth required pam_script.so auth=success log=still-runs\n");
    ConfiguredHandle h("svc", confdir_);
    EXPECT_EQ(_pam_dispatch(h.get(), 0, CHOICE_AUTHENTICATE), PAM_PERM_DENIED);
    EXPECT_TRUE(module_logged("pam_script", "auth", "still-runs")) << logcap::dump();
}

}  // namespace
