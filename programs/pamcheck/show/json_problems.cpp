#include "show/json_problems.h"

void json_line_place(JsonWriter &w, const Origin *origin)
{
    w.field("file", origin != nullptr ? origin->path : nullptr);
    if (origin != nullptr) {
        w.field("line", origin->line);
    } else {
        w.key("line").null();
    }
}

void json_problem(JsonWriter &w, const Problem &p, const char *service)
{
    w.begin_object();
    if (service != nullptr) {
        w.field("service", service);
    }
    w.field("file", p.file);
    if (p.file != nullptr && p.line > 0) {
        w.field("line", p.line);
    } else {
        w.key("line").null();
    }
    // The place as the text shows it: also names the chain of a problem
    // that is about a chain as a whole ("login auth").
    w.field("where", p.where);
    w.field("code", p.code);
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
