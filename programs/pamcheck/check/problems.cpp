/*
 * Gathers problems as they are found, then turns them into a list ordered by place and free of
 * repeats. The adding calls all end in add_problem, which copies the texts and numbers the entry.
 * finish() sorts equal problems next to each other, packs the ones worth keeping to the front in
 * one pass, then sorts again to bring back the order of adding within each place. Entries are
 * plain structs that own three texts, so whichever step drops one has to free it.
 */
#include "check/problems.h"

#include <cstring>

Problems::~Problems()
{
    for (Problem &p : problems_) {
        std::free(p.file);
        std::free(p.where);
        std::free(p.reason);
    }
}

void Problems::add_problem(const char *code, const char *file, int line, const char *where,
                           const char *reason, bool consequence)
{
    // `code` is kept as the caller's pointer, while the other texts are copied. The serial is the
    // list's size before this entry goes in, so the first problem gets 0.
    problems_.add({code, copy_text(file), line, copy_text(where), copy_text(reason), consequence,
                   problems_.size()});
}

void Problems::add(const char *code, const char *where, const char *reason)
{
    add_problem(code, nullptr, 0, where, reason, false);
}

namespace {

void place_text(const char *file, int line, Text &out)
{
    out.add(file);
    if (line > 0) {
        out.addf(":%d", line);
    }
}

int compare_text(const char *a, const char *b)
{
    // Two nulls give 0, which sends compare_place on to compare `where`.
    if (a == nullptr || b == nullptr) {
        // The service's own problems come last, after those of its lines.
        return (a == nullptr) - (b == nullptr);
    }
    return std::strcmp(a, b);
}

int compare_place(const Problem &a, const Problem &b)
{
    int by_file = compare_text(a.file, b.file);
    if (by_file != 0) {
        return by_file;
    }
    if (a.file == nullptr) {
        // The service's own problems: by what they are about ("login auth").
        by_file = std::strcmp(a.where, b.where);
        if (by_file != 0) {
            return by_file;
        }
    }
    return (a.line > b.line) - (a.line < b.line);
}

int compare_serial(const Problem &a, const Problem &b)
{
    return (a.serial > b.serial) - (a.serial < b.serial);
}

// Place, then what the problem is: equal problems end up side by side.
int by_place_and_kind(const void *left, const void *right)
{
    const auto &a = *static_cast<const Problem *>(left);
    const auto &b = *static_cast<const Problem *>(right);
    int order = compare_place(a, b);
    if (order == 0) {
        order = std::strcmp(a.code, b.code);
    }
    if (order == 0) {
        order = std::strcmp(a.reason, b.reason);
    }
    // qsort is not stable, so the serial decides which of several equal problems comes first and
    // is the one finish() keeps.
    return order != 0 ? order : compare_serial(a, b);
}

int by_place_and_serial(const void *left, const void *right)
{
    const auto &a = *static_cast<const Problem *>(left);
    const auto &b = *static_cast<const Problem *>(right);
    int order = compare_place(a, b);
    return order != 0 ? order : compare_serial(a, b);
}

void free_problem(Problem &p)
{
    std::free(p.file);
    std::free(p.where);
    std::free(p.reason);
}

}  // namespace

void Problems::add_at(const char *code, const char *file, int line, const char *reason)
{
    Text where;
    place_text(file, line, where);
    add_problem(code, file, line, where.c_str(), reason, false);
}

void Problems::add_consequence(const char *code, const char *file, int line, const char *reason)
{
    Text where;
    place_text(file, line, where);
    add_problem(code, file, line, where.c_str(), reason, true);
}

void Problems::finish()
{
    if (problems_.empty()) {
        return;
    }
    std::qsort(problems_.begin(), problems_.size(), sizeof(Problem), by_place_and_kind);
    // One pass over each place: the first of equal problems stays, and a
    // place with a fault of its own keeps no consequences.
    size_t kept = 0;
    for (size_t begin = 0; begin < problems_.size();) {
        size_t end = begin;
        bool has_cause = false;
        while (end < problems_.size() && compare_place(problems_[begin], problems_[end]) == 0) {
            // One problem that is no consequence is enough, wherever it sorts within the place, so
            // the whole place is scanned before anything is dropped.
            has_cause = has_cause || !problems_[end].consequence;
            ++end;
        }
        for (size_t i = begin; i < end; ++i) {
            Problem &p = problems_[i];
            bool repeated = kept > 0 && compare_place(problems_[kept - 1], p) == 0 &&
                            std::strcmp(problems_[kept - 1].code, p.code) == 0 &&
                            std::strcmp(problems_[kept - 1].reason, p.reason) == 0;
            if (repeated || (has_cause && p.consequence)) {
                free_problem(p);
            } else {
                // `kept` never passes `i`, so moving an entry down overwrites only slots already
                // dealt with.
                problems_[kept++] = p;
            }
        }
        begin = end;
    }
    // The slots past `kept` hold pointers that were freed or moved down; they must be gone before
    // the destructor frees the list.
    problems_.truncate(kept);
    std::qsort(problems_.begin(), problems_.size(), sizeof(Problem), by_place_and_serial);
}
