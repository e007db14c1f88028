// selfauth: does the user this program runs as pass the "selfauth"
// authentication stack? Exit status 0 when yes, 1 otherwise.
//
// There is no dialogue: the conversation answers every request with
// success and no responses, so the outcome rests on what the configured
// modules decide from the items and the account alone.
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdio>

namespace {

extern "C" int selfauth_conv(int, const struct pam_message **, struct pam_response **, void *)
{
    return PAM_SUCCESS;
}

const struct pam_conv selfauth_conversation = {selfauth_conv, nullptr};

}  // namespace

int main()
{
    uid_t uid = geteuid();
    const struct passwd *account = getpwuid(uid);
    if (account == nullptr) {
        std::fprintf(stderr, "Invalid userid: %lu\n", static_cast<unsigned long>(uid));
        return 1;
    }

    // A failed start leaves the handle null; the calls below then fail
    // through the library's null-handle path and the program reports it.
    pam_handle_t *pamh = nullptr;
    (void)pam_start("selfauth", account->pw_name, &selfauth_conversation, &pamh);
    (void)pam_set_item(pamh, PAM_TTY, "/dev/tty");

    int result = pam_authenticate(pamh, 0);
    if (result == PAM_SUCCESS) {
        pam_end(pamh, PAM_SUCCESS);
        return 0;
    }
    std::fprintf(stderr, "Oops: %s\n", pam_strerror(pamh, result));
    return 1;
}
