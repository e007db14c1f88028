// What is wrong: every problem of a service's configuration, each with the
// place it comes from, a stable code naming its kind and a reason in words.
#ifndef PAMCHECK_LINT_H
#define PAMCHECK_LINT_H

#include "show/output.h"
#include "check/problems.h"
#include "walk/stand_in_walk.h"

// Notes gathered along the way that are not problems (an analysis cut short).
void lint_service(InspectedStack &stack, StandInWalk &walk, Problems &problems, Text &notes);
void write_problems(const Problems &problems, const Text &notes, Output &out);

#endif
