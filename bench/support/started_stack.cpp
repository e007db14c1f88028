/*
 * Sets up and tears down a started PAM handle on a chain stack. Construction writes the files and
 * builds the plan, start() opens modules and handle and is meant to be called once, and the
 * destructor releases whatever start() obtained.
 */
#include "started_stack.h"

#include <dlfcn.h>

namespace benchstack {

namespace {
int no_conversation(int, const struct pam_message **, struct pam_response **, void *)
{
    return PAM_CONV_ERR;
}
}  // namespace

const struct pam_conv kNoConversation = {no_conversation, nullptr};

StartedStack::StartedStack(const std::string &name, int lines)
    : dir(name), stack(write_chain_stack(dir, lines)), plan(stack, kUser)
{
}

StartedStack::~StartedStack()
{
    // The handle ends first, because pam_end may run cleanup functions that live in the modules.
    if (pamh != nullptr) {
        pam_end(pamh, PAM_SUCCESS);
    }
    for (void *module : modules) {
        dlclose(module);
    }
}

bool StartedStack::start()
{
    modules = plan.open_modules();
    return !modules.empty() &&
           pam_start_confdir(stack.service.c_str(), kUser, &kNoConversation,
                             stack.confdir.c_str(), &pamh) == PAM_SUCCESS;
}

}  // namespace benchstack
