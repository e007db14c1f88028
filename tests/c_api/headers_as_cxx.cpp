// Every public header compiled as C++ (C++11), alone and together.
#include <security/_pam_types.h>
#include <security/pam_appl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <security/pam_modutil.h>

// Entry points keep C linkage when a C++ module defines them.
extern "C" int pam_sm_authenticate(pam_handle_t *, int, int, const char **) { return PAM_IGNORE; }

static_assert(PAM_RESULT_COUNT == 32, "result codes 0 to 31");
static_assert(sizeof(pam_x_auth_record) > 0, "records are complete types");
