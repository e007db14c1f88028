/*
 * Collects marks, sorts them by place and then finds the code of a place by binary search, so seal
 * has to run between the last add and the first code_at.
 */
#include "show/line_marks.h"

#include <cstdlib>
#include <cstring>

int LineMarks::by_place(const void *a, const void *b)
{
    const auto *x = static_cast<const Mark *>(a);
    const auto *y = static_cast<const Mark *>(b);
    int order = std::strcmp(x->place, y->place);
    if (order != 0) {
        return order;
    }
    // qsort may reorder equal elements, so the index given in add breaks the tie.
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

void LineMarks::add(const char *place, const char *code)
{
    marks_.add({place, code, marks_.size()});
}

void LineMarks::seal()
{
    if (!marks_.empty()) {
        std::qsort(marks_.begin(), marks_.size(), sizeof(Mark), by_place);
    }
}

const char *LineMarks::code_at(const char *place) const
{
    // The first mark of the place: the lowest index whose place is not less.
    size_t low = 0;
    size_t high = marks_.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        // With places a:1, b:2, b:2, a search for b:2 tries index 1, then 0, and ends at 1, the
        // earlier of the two.
        if (std::strcmp(marks_[middle].place, place) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < marks_.size() && std::strcmp(marks_[low].place, place) == 0) {
        return marks_[low].code;
    }
    return nullptr;
}
