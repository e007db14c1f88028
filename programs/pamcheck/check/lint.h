// What is wrong: every problem of a service's configuration, each with the
// place it comes from and a one-line reason.
#ifndef PAMCHECK_LINT_H
#define PAMCHECK_LINT_H

#include "output.h"
#include "stand_in_walk.h"

struct Problem {
    char *where;
    char *reason;
};

class Problems {
public:
    Problems() = default;
    Problems(const Problems &) = delete;
    Problems &operator=(const Problems &) = delete;
    ~Problems();
    // Adds a problem unless the same one is known already.
    void add(const char *where, const char *reason);
    // Adds a problem of one configuration line (`where` is its place) unless
    // the line has one already: its first fault is its cause, what follows
    // from it would only repeat it. Returns whether it was added.
    bool add_for_line(const char *where, const char *reason);
    const List<Problem> &all() const { return problems_; }

private:
    List<Problem> problems_;
};

// Notes gathered along the way that are not problems (an analysis cut short).
void lint_service(InspectedStack &stack, StandInWalk &walk, Problems &problems, Text &notes);
void write_problems(const Problems &problems, const Text &notes, Output &out);

#endif
