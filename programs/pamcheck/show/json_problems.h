// Problems as tools read them: the place as a file and a line, a code that
// names the kind of problem and stays the same from release to release,
// and the reason in words.
#ifndef PAMCHECK_JSON_PROBLEMS_H
#define PAMCHECK_JSON_PROBLEMS_H

#include "read/inspected_stack.h"
#include "show/output.h"
#include "check/problems.h"

// The version of the document's shape; raised when a field changes meaning
// or goes away (new fields keep it).
constexpr long kJsonSchemaVersion = 1;

// The "file" and "line" fields of a configuration line (both null without one).
void json_line_place(JsonWriter &w, const Origin *origin);

// One problem as an object; `service` is written too when not null (the
// document's own list gathers the problems of every service).
void json_problem(JsonWriter &w, const Problem &p, const char *service);

// The service's problems and notes as its fields, each problem also added
// to the document's own list.
void json_problems(const Problems &problems, const Text &notes, Output &out);

#endif
