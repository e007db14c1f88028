// The problems found in a service's configuration: each with a stable code
// naming its kind, its place and a reason in words, listed by place.
#ifndef PAMCHECK_PROBLEMS_H
#define PAMCHECK_PROBLEMS_H

#include <cstddef>

#include "support/growable.h"

struct Problem {
    const char *code;  // kind of problem, stable for tools ("unknown-control"); static text
    char *file;        // the file it is in; null for a problem of the service as a whole
    int line;          // its line in `file` (from 1); 0 for the file as a whole
    char *where;       // the place as shown: "file:line", a path, or "service operation"
    char *reason;      // what is wrong and what to do, in words
    bool consequence;  // follows from how the line is walked: dropped when the
                       // line has a fault of its own, which is its cause
    size_t serial;     // order of adding, which keeps problems of one place in order
};

class Problems {
public:
    Problems() = default;
    Problems(const Problems &) = delete;
    Problems &operator=(const Problems &) = delete;
    ~Problems();
    // A problem of the service as a whole (`where` names it).
    void add(const char *code, const char *where, const char *reason);
    // A problem of a file (line 0) or of one of its lines.
    void add_at(const char *code, const char *file, int line, const char *reason);
    // A problem that follows from how the line is walked; kept only when the
    // line has no fault of its own.
    void add_consequence(const char *code, const char *file, int line, const char *reason);
    // Sorts by place (the service's own problems first, then by file and
    // line, each place in the order found), drops repeated problems and
    // consequences of a faulty line. Called once all are added.
    void finish();
    const List<Problem> &all() const { return problems_; }

private:
    void add_problem(const char *code, const char *file, int line, const char *where,
                     const char *reason, bool consequence);
    List<Problem> problems_;
};

#endif
