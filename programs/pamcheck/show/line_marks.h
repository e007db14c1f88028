// The problems to mark on a drawing's nodes: a line's place ("FILE:LINE",
// as describe_place writes it) and the code of its first problem, found in
// logarithmic time so that long chains with many problems draw in
// n log n.
#ifndef PAMCHECK_LINE_MARKS_H
#define PAMCHECK_LINE_MARKS_H

#include "support/growable.h"

class LineMarks {
public:
    // Both texts must outlive the marks; the first code given for a place stays.
    void add(const char *place, const char *code);
    // Sorts the marks; call once after the last add and before code_at.
    void seal();
    // The code marked on `place`, or null.
    const char *code_at(const char *place) const;

private:
    struct Mark {
        const char *place;
        const char *code;
        size_t order;  // keeps the first of a place first
    };
    static int by_place(const void *a, const void *b);
    List<Mark> marks_;
};

#endif
