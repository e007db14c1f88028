// Fuzz target: pamcheck's --simulate script parser. The input's first line
// is the script ("MODULE=CODE,..."), each further line a module name to ask
// the parsed script about. A plain model on std::string says whether the
// script is well formed and which code each module gets: items split at
// commas, empty items skipped, each item split at its last '=', the code a
// result token (any case, with or without "PAM_"), or a decimal number of
// one, but never PAM_INCOMPLETE; the last entry naming a module wins, and a
// target holding ':' names a line, which no handler here has.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record/pam_handle.h"
#include "config/pam_result_tokens.h"
#include "walk/simulate.h"

namespace {

struct ModelEntry {
    std::string target;
    int code;
};

int model_code(const std::string &text)
{
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        if (strcasecmp(text.c_str(), _pam_token_table[code]) == 0) {
            return code;
        }
    }
    if (text.size() >= 4 && strncasecmp(text.c_str(), "PAM_", 4) == 0) {
        return model_code(text.substr(4));
    }
    // strtol's own rules: leading blanks and a sign are part of a number.
    if (text.empty()) {
        return -1;
    }
    char *end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && number >= 0 && number < PAM_RESULT_COUNT ? static_cast<int>(number)
                                                                     : -1;
}

std::optional<std::vector<ModelEntry>> model_parse(const std::string &script)
{
    std::vector<ModelEntry> entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = script.find(',', start);
        const std::string item = script.substr(start, comma == std::string::npos
                                                          ? std::string::npos
                                                          : comma - start);
        if (!item.empty()) {
            const size_t equals = item.rfind('=');
            if (equals == std::string::npos || equals == 0) {
                return std::nullopt;
            }
            const int code = model_code(item.substr(equals + 1));
            if (code < 0 || code == PAM_INCOMPLETE) {
                return std::nullopt;
            }
            entries.push_back({item.substr(0, equals), code});
        }
        if (comma == std::string::npos) {
            return entries;
        }
        start = comma + 1;
    }
}

// "pam_x" and "pam_x.so" (or any "pam_x.<more>"), by the last component.
bool model_names(const std::string &target, const std::string &module)
{
    if (target.find(':') != std::string::npos) {
        return false;
    }
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return base.compare(0, module.size(), module) == 0 &&
           (base.size() == module.size() || base[module.size()] == '.');
}

std::optional<int> model_code_for(const std::vector<ModelEntry> &entries,
                                  const std::string &module)
{
    std::optional<int> found;
    for (const ModelEntry &e : entries) {
        if (model_names(e.target, module)) {
            found = e.code;
        }
    }
    return found;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void ask(const SimulationScript &script, const InspectedStack &stack,
         const std::vector<ModelEntry> &model, const std::string &module)
{
    handler h{};
    char *name = strdup(module.c_str());
    h.mod_name = name;
    const std::optional<int> expected = model_code_for(model, module);
    fuzzsup::check(script.names(stack, &h) == expected.has_value(),
                   "the script names a module the model does not, or the reverse");
    fuzzsup::check(script.code_for(stack, &h) == expected.value_or(PAM_SUCCESS),
                   "the script gives a module another code than the model");
    std::free(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));  // the parser sees a C string
    const std::vector<std::string> lines = lines_of(text);
    const std::string &script_text = lines[0];

    const auto model = model_parse(script_text);
    SimulationScript script;
    Text reason;
    const bool parsed = script.parse(script_text.c_str(), reason);
    fuzzsup::check(parsed == model.has_value(), "the parser and the model disagree on the script");
    fuzzsup::check(parsed == (reason.size() == 0), "a reason given with success, or none with a refusal");

    // Parsing again gives the same answer (nothing kept between parses).
    SimulationScript again;
    Text second_reason;
    fuzzsup::check(again.parse(script_text.c_str(), second_reason) == parsed &&
                       std::strcmp(reason.c_str(), second_reason.c_str()) == 0,
                   "a second parse of the same script answered otherwise");
    if (!parsed) {
        return 0;
    }
    const InspectedStack stack;  // nothing loaded: no handler has a line
    for (size_t i = 1; i < lines.size() && i <= 8; ++i) {
        ask(script, stack, *model, lines[i]);
    }
    return 0;
}
