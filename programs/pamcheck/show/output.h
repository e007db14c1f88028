// Where pamcheck's findings go: human text (coloured only on a terminal)
// or one JSON document for tools.
#ifndef PAMCHECK_OUTPUT_H
#define PAMCHECK_OUTPUT_H

#include "support/json_writer.h"

struct Output {
    bool json = false;
    bool colour = false;
    Text text;         // human output
    Text json_text;    // the JSON document
    JsonWriter writer{json_text};
    const char *service = nullptr;  // the one being written
    // The problems of every service, for the document's own list.
    Text all_problems_text;
    JsonWriter all_problems{all_problems_text};

    // Colour codes, empty without a terminal.
    const char *bold() const { return colour ? "\033[1m" : ""; }
    const char *red() const { return colour ? "\033[31m" : ""; }
    const char *green() const { return colour ? "\033[32m" : ""; }
    const char *yellow() const { return colour ? "\033[33m" : ""; }
    const char *dim() const { return colour ? "\033[2m" : ""; }
    const char *plain() const { return colour ? "\033[0m" : ""; }
};

#endif
