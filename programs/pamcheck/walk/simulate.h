// What would happen: a walk with scripted module results, and the policy of
// a chain found by trying every combination of success and failure.
#ifndef PAMCHECK_SIMULATE_H
#define PAMCHECK_SIMULATE_H

#include "show/output.h"
#include "walk/stand_in_walk.h"

// One MODULE=CODE pair of a simulation script: MODULE is a module name
// (pam_example_deny or pam_example_deny.so) or a line (file:line, the file
// by path or by its last component).
struct ScriptEntry {
    char *target;
    int code;
};

class SimulationScript {
public:
    SimulationScript() = default;
    SimulationScript(const SimulationScript &) = delete;
    SimulationScript &operator=(const SimulationScript &) = delete;
    ~SimulationScript();
    // Parses "MODULE=CODE,..."; false with a reason on a malformed script.
    bool parse(const char *text, Text &reason);
    // The scripted code for a handler; PAM_SUCCESS when the script does not name it.
    int code_for(const InspectedStack &stack, const handler *h) const;
    // Whether the script names the handler.
    bool names(const InspectedStack &stack, const handler *h) const;

private:
    List<ScriptEntry> entries_;
};

// Runs `choices` (each after the operation whose results it replays, as an
// application would call them) and writes each trace.
void simulate_service(InspectedStack &stack, StandInWalk &walk, const SimulationScript &script,
                      const int *choices, size_t count, Output &out);

// Modules beyond which --who-can-pass declines (2^16 walks).
constexpr size_t kMaxPolicyModules = 16;

// Tries every combination of success (PAM_SUCCESS) and failure
// (PAM_AUTH_ERR) of the chain's modules, set credentials and close session
// after their partner, and gives the minimal granting sets as bit masks over
// `modules`. False, with `modules` filled, when there are too many modules.
bool find_policy(InspectedStack &stack, StandInWalk &walk, int choice, List<const char *> &modules,
                 List<unsigned> &minimal);

// The minimal sets of modules whose success grants `choice`; written to `out`.
void who_can_pass(InspectedStack &stack, StandInWalk &walk, int choice, Output &out);

#endif
