#include "read/line_forms.h"

#include <strings.h>

#include <cstring>

#include "config/pam_conf_text.h"

namespace {

// The service a file of lines is read for: its own name, or the service
// the line was read for.
bool names_the_service(const Origin *origin, const char *word)
{
    if (origin->service != nullptr && strcasecmp(word, origin->service) == 0) {
        return true;
    }
    if (origin->path == nullptr) {
        return false;
    }
    const char *slash = std::strrchr(origin->path, '/');
    return strcasecmp(word, slash != nullptr ? slash + 1 : origin->path) == 0;
}

bool is_type_word(const char *word)
{
    if (word == nullptr) {
        return false;
    }
    if (word[0] == '-') {
        ++word;
    }
    for (const type_word_entry &type : kPamTypeWords) {
        if (strcasecmp(word, type.word) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool hint_for_foreign_form(const Origin *origin, Text &out)
{
    if (origin == nullptr || origin->type == nullptr) {
        return false;
    }
    // "@include NAME" pulls in every type of NAME at once; here each type
    // includes on its own line.
    if (strcasecmp(origin->type, "@include") == 0) {
        const char *name = origin->control != nullptr ? origin->control : "NAME";
        out.addf("; \"@include\" is not read here: write TYPE include NAME, one line for each "
                 "type the file holds (\"auth include %s\", \"account include %s\", ...)",
                 name, name);
        return true;
    }
    // The single-file form starts each line with the service's name.
    if (names_the_service(origin, origin->type) && is_type_word(origin->control)) {
        out.addf("; this is the single-file form, which starts with the service: in the "
                 "service's own file leave out \"%s\"",
                 origin->type);
        return true;
    }
    return false;
}
