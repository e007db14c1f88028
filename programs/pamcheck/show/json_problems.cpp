#include "json_problems.h"

#include <cstdlib>
#include <cstring>

namespace {

// The file and line a problem's place names: "FILE:LINE" for a line, an
// absolute path for a file, anything else (a service, a chain) has neither.
struct Place {
    Text file;
    long line = 0;  // 0: no line
};

void place_of(const char *where, Place &place)
{
    const char *colon = std::strrchr(where, ':');
    if (colon != nullptr && colon[1] != '\0') {
        char *end = nullptr;
        long line = std::strtol(colon + 1, &end, 10);
        if (*end == '\0' && line > 0) {
            place.file.add(where, static_cast<size_t>(colon - where));
            place.line = line;
            return;
        }
    }
    if (where[0] == '/') {
        place.file.add(where);
    }
}

}  // namespace

void json_line_place(JsonWriter &w, const Origin *origin)
{
    w.field("file", origin != nullptr ? origin->path : nullptr);
    if (origin != nullptr) {
        w.field("line", origin->line);
    } else {
        w.key("line").null();
    }
}

const char *problem_code(const Problem &) { return "unclassified"; }

void json_problem(JsonWriter &w, const Problem &p, const char *service)
{
    Place place;
    place_of(p.where, place);
    w.begin_object();
    if (service != nullptr) {
        w.field("service", service);
    }
    w.field("file", place.file.size() != 0 ? place.file.c_str() : nullptr);
    if (place.line != 0) {
        w.field("line", place.line);
    } else {
        w.key("line").null();
    }
    w.field("code", problem_code(p));
    w.field("reason", p.reason);
    w.end_object();
}

void json_problems(const Problems &problems, const Text &notes, Output &out)
{
    out.writer.key("problems").begin_array();
    for (const Problem &p : problems.all()) {
        json_problem(out.writer, p, nullptr);
        json_problem(out.all_problems, p, out.service);
    }
    out.writer.end_array();
    out.writer.field("notes", notes.c_str());
}
