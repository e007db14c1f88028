// A chain stack in its own configuration directory, with the floor's plan,
// its modules held open and a handle started on it: what the dispatch and
// parsing benchmarks run on.
#ifndef BENCH_SUPPORT_STARTED_STACK_H
#define BENCH_SUPPORT_STARTED_STACK_H

#include <security/pam_appl.h>

#include <string>
#include <vector>

#include "bench_stack.h"
#include "floor.h"

namespace benchstack {

// The account every benchmark handle is started for.
constexpr char kUser[] = "benchuser";
// A conversation that is never needed: the trivial modules ask nothing.
extern const struct pam_conv kNoConversation;

struct StartedStack {
    // Writes a service of `lines` module lines into the directory `name`.
    StartedStack(const std::string &name, int lines);
    // Ends the handle, then lets the modules go.
    ~StartedStack();
    StartedStack(const StartedStack &) = delete;
    StartedStack &operator=(const StartedStack &) = delete;

    // Opens the modules and starts the handle; false when either fails.
    bool start();

    ConfigDir dir;
    Stack stack;
    benchfloor::Plan plan;
    std::vector<void *> modules;
    pam_handle_t *pamh = nullptr;
};

}  // namespace benchstack

#endif
