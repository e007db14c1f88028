/*
 * Turns one fault that the library's reader recorded into a short code and a sentence an
 * administrator can act on. describe_fault switches on the fault's code; short sentences are
 * written in place, while controls, modules that will not open and missing service files go to
 * helpers that choose among several wordings. The helpers append to the same Text, so the order of
 * the calls is the order of the words. What a fault's two strings mean changes from case to case,
 * and either may be null, so null is replaced by an empty string before it is printed.
 */
#include "check/fault_words.h"

#include <strings.h>

#include <cstring>

#include "config/pam_conf_text.h"
#include "util/pam_paths.h"

namespace {

// The type words, as a list in words: "auth, ... or password".
void add_type_words(Text &out)
{
    // The count comes from the table itself, so a type word added there shows up here with the
    // right separators.
    const size_t count = sizeof kPamTypeWords / sizeof *kPamTypeWords;
    for (size_t i = 0; i < count; ++i) {
        // The first test wins, then the last position: four words a, b, c, d come out as "a, b, c
        // or d", and a single word would get no separator at all.
        out.addf("%s%s", i == 0 ? "" : i + 1 == count ? " or " : ", ", kPamTypeWords[i].word);
    }
}

// The control words, as a list in words: "required, ... or substack".
void add_control_words(Text &out)
{
    // Each simple word brings its own trailing comma, so the sentence is only whole once the two
    // nesting words are added after the loop.
    for (const char *word : kPamSimpleControlWords) {
        out.addf("%s, ", word);
    }
    out.addf("%s or %s", kPamNestingControlWords[0], kPamNestingControlWords[1]);
}

// Number of single-letter edits from `a` to `b`, or more than 2 (all that
// matters here: a misspelt control word is close to the one meant).
int edits_apart(const char *a, const char *b)
{
    // Edit distance computed with one row instead of a full table: after pass i, row[j] holds the
    // edits from the first i letters of `a` to the first j letters of `b`.
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    // Two words whose lengths differ by three need at least three edits, so 3 is returned without
    // computing. The limit of 32 letters also keeps index `lb` inside the 33 cells of `row`.
    if (la > 32 || lb > 32 || (la > lb ? la - lb : lb - la) > 2) {
        return 3;
    }
    int row[33];
    // Before a letter of `a` is used, reaching the first j letters of `b` takes j insertions.
    for (size_t j = 0; j <= lb; ++j) {
        row[j] = static_cast<int>(j);
    }
    for (size_t i = 1; i <= la; ++i) {
        // Holds the previous pass's value one column to the left. It has to be saved before row[0]
        // and later row[j] are overwritten, or the substitution cost would be taken from the wrong
        // pass.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= lb; ++j) {
            const int above = row[j];
            // Setting bit 0x20 folds ASCII letters to lower case, so "Required" and "required" are
            // 0 edits apart.
            const bool same = (a[i - 1] | 0x20) == (b[j - 1] | 0x20);
            int best = diagonal + (same ? 0 : 1);
            // `above` still belongs to the previous pass (a letter of `a` dropped), while row[j -
            // 1] already belongs to this one (a letter of `b` inserted); the cheapest of the three
            // ways is kept.
            best = above + 1 < best ? above + 1 : best;
            best = row[j - 1] + 1 < best ? row[j - 1] + 1 : best;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[lb];
}

// The control word closest to `word`, if one is close enough to be meant.
const char *nearest_control_word(const char *word)
{
    const char *nearest = nullptr;
    // Starting at 3 with a strict comparison accepts 0, 1 or 2 edits and rejects the "too far"
    // value. Two swapped letters cost two substitutions, so "requierd" still finds "required". On
    // a tie the earlier candidate stays, simple words before nesting ones.
    int best = 3;
    auto consider = [&](const char *candidate) {
        const int apart = edits_apart(word, candidate);
        if (apart < best) {
            best = apart;
            nearest = candidate;
        }
    };
    for (const char *candidate : kPamSimpleControlWords) {
        consider(candidate);
    }
    for (const char *candidate : kPamNestingControlWords) {
        consider(candidate);
    }
    return nearest;
}

// Splits bad controls in two: a lone word gets a spelling suggestion and the list of valid words,
// anything resembling a RESULT=ACTION list gets the place where reading stopped.
void describe_bad_control(const Origin *origin, const Fault &f, Text &reason)
{
    const char *control = origin != nullptr && origin->control != nullptr ? origin->control : "";
    // An '=' is enough to count as a list: "success=ok" without brackets is answered with the pair
    // syntax, not compared with the control words.
    if (control[0] != '[' && std::strchr(control, '=') == nullptr) {
        reason.addf("unknown control \"%s\": ", control);
        const char *meant = nearest_control_word(control);
        if (meant != nullptr) {
            reason.addf("did you mean \"%s\"? ", meant);
        }
        reason.add("A control is one of ");
        add_control_words(reason);
        reason.add(", or a bracketed list such as [success=ok default=bad]; as written the line "
                   "fails on every result");
        return;
    }
    reason.addf("the control [%s] cannot be read (%s", control, f.first != nullptr ? f.first : "");
    if (f.second != nullptr && f.second[0] != '\0') {
        reason.addf(" at \"%s\"", f.second);
    }
    reason.add("): write RESULT=ACTION pairs such as [success=ok default=bad]; as written the "
               "line fails on every result");
}

// Returns the table's own spelling, not the line's, because the match ignores case. A missing
// origin or control falls back to the first nesting word, so callers can print the result without
// a check.
const char *nesting_word(const Origin *origin)
{
    const char *control = origin != nullptr ? origin->control : nullptr;
    const bool substack =
        control != nullptr && strcasecmp(control, kPamNestingControlWords[1]) == 0;
    return substack ? kPamNestingControlWords[1] : kPamNestingControlWords[0];
}

// The file a module check looked at, when it is not the library's path.
void tried_path(const InspectedStack &stack, const char *path, Text &out)
{
    // The extra path is mentioned only when the inspected file differs from the one the library
    // would use, so the reader knows which copy was examined.
    Text checked;
    stack.checked_path(path, checked);
    if (std::strcmp(checked.c_str(), path) != 0) {
        out.addf(" (looked at %s)", checked.c_str());
    }
}

// A module that would not open: missing, or unusable for a stated reason.
void describe_unloadable(const InspectedStack &stack, const Fault &f, Text &reason,
                         const char *&code)
{
    // The code hangs on the exact text "no such file"; if the wording of that reason changes where
    // the fault is recorded, missing modules will be reported as "module-unloadable" with the
    // advice to replace the file.
    const char *why = f.second != nullptr ? f.second : "";
    code = std::strcmp(why, "no such file") == 0 ? "module-missing" : "module-unloadable";
    reason.addf("module %s %s: %s", f.first != nullptr ? f.first : "",
                stack.loaded_for_real() ? "did not load" : "would not load", why);
    tried_path(stack, f.first != nullptr ? f.first : "", reason);
    const bool missing = std::strcmp(code, "module-missing") == 0;
    reason.add(missing ? "; the line fails: install the module or correct its name"
                              : "; the line fails: replace the module file");
}

// The files the library looks for a service's own configuration in.
void service_file_paths(const InspectedStack &stack, const char *service, Text &out)
{
    // With a configuration directory set, that is the one place named; otherwise both default
    // directories are.
    if (stack.confdir() != nullptr) {
        out.addf("%s/%s", stack.confdir(), service);
        return;
    }
    out.addf("%s/%s and %s/%s", PAM_CONFIG_D, service, PAM_CONFIG_DIST_D, service);
}

// A service without a file of its own is left to "other": right for a
// service meant to be denied, a silent surprise for a misspelt name.
void describe_missing_service_file(const InspectedStack &stack, const char *service,
                                   const char *&code, Text &reason)
{
    Text paths;
    service_file_paths(stack, service, paths);
    // The default service has nothing further to fall back to, so its missing file is reported as
    // a failure to start, while other services get the softer "falls-back-to-other".
    if (std::strcmp(service, kPamDefaultService) == 0) {
        code = "no-configuration";
        reason.addf("there is no file for \"%s\" (looked for %s): starting it fails", service,
                    paths.c_str());
        return;
    }
    code = "falls-back-to-other";
    reason.addf("the service has no file of its own (looked for %s), so the lines of \"%s\" "
                "decide for it: if the name is misspelt, correct it where the program names its "
                "service; if not, give the service its own file",
                paths.c_str(), kPamDefaultService);
}

}  // namespace

// On true, `code` points to a string literal that needs no freeing and the words have been
// appended to `reason`, which is not cleared first: pass an empty Text. On false, neither has been
// touched.
bool describe_fault(const InspectedStack &stack, const Fault &f, const char *&code, Text &reason)
{
    const Origin *o = f.origin;
    const char *first = f.first != nullptr ? f.first : "";
    switch (f.code) {
    case CONF_FAULT_MISSING_TYPE:
        code = "missing-type";
        reason.add("the line has no type: start it with ");
        add_type_words(reason);
        return true;
    case CONF_FAULT_UNKNOWN_TYPE:
        code = "unknown-type";
        reason.addf("unknown type \"%s\": the type is ", first);
        add_type_words(reason);
        reason.add(" (with a leading '-' when a missing module may be passed over); the line "
                   "fails");
        return true;
    case CONF_FAULT_MISSING_CONTROL:
        code = "missing-control";
        reason.add("the line has no control: add one of ");
        add_control_words(reason);
        reason.add(" after the type; the line fails");
        return true;
    case CONF_FAULT_UNKNOWN_CONTROL:
        code = "unknown-control";
        describe_bad_control(o, f, reason);
        return true;
    case CONF_FAULT_MISSING_MODULE:
        code = "missing-module";
        reason.add("the line names no module: add the module file (pam_example.so) after the "
                   "control; the line fails");
        return true;
    case CONF_FAULT_MISSING_CONFIG_NAME:
        code = "missing-config-name";
        reason.addf("the %s line names no file: add the name of the file to read; the line fails",
                    nesting_word(o));
        return true;
    case CONF_FAULT_SUBSTACK_TOO_DEEP:
        code = "substack-too-deep";
        reason.addf("substacks nest more than %d deep here, so \"%s\" is not read and the line "
                    "fails: nest fewer substacks",
                    PAM_SUBSTACK_MAX_LEVEL - 1, first);
        return true;
    case CONF_FAULT_INCLUDE_TOO_DEEP:
        code = "include-too-deep";
        reason.addf("includes nest too deep here, so \"%s\" is not read and the line fails: "
                    "nest fewer includes",
                    first);
        return true;
    case CONF_FAULT_TOO_MANY_FILES:
        code = "too-many-files";
        reason.addf("the service reads too many configuration files, so \"%s\" is not read and "
                    "the line fails: include fewer files",
                    first);
        return true;
    case CONF_FAULT_CONFIG_NOT_FOUND:
        code = "config-not-found";
        // The word from nesting_word is used as a verb here, with the "s" added by the format,
        // whereas the missing-name case above uses it as an adjective.
        reason.addf("the file \"%s\" this line %ss cannot be opened, so the line fails: create "
                    "it or correct the name",
                    first, nesting_word(o));
        return true;
    case CONF_FAULT_NESTING_LOOP:
        code = "include-loop";
        reason.addf("%s loop: %s is read again through itself, so the line fails: remove the "
                    "line that leads back",
                    first, f.second != nullptr ? f.second : "");
        return true;
    case CONF_FAULT_NESTED_UNREADABLE:
        code = "config-unreadable";
        reason.addf("%s cannot be read to its end (its last line is continued with '\\', or a "
                    "read failed), so the line fails",
                    first);
        return true;
    // Here `first` is the detail put in parentheses, not a file name as in the nested case above,
    // though both share one code.
    case CONF_FAULT_READ_ERROR:
        code = "config-unreadable";
        reason.addf("the file cannot be read to its end (%s): the configuration fails", first);
        return true;
    case CONF_FAULT_LINE_NOT_USED:
        code = "line-not-used";
        reason.add("the line could not be registered (out of memory): the configuration fails");
        return true;
    case CONF_FAULT_MODULE_UNLOADABLE:
        // The helper sets the code itself, since this one fault maps to two codes.
        describe_unloadable(stack, f, reason, code);
        return true;
    case CONF_FAULT_ENTRY_MISSING:
        code = "entry-missing";
        // `first` is the name of the missing function; the module's name has to come from the
        // origin.
        reason.addf("module %s lacks %s, the function its type needs: the line gives "
                    "module_unknown and fails; use a module made for this type",
                    o != nullptr && o->module != nullptr ? o->module : "", first);
        return true;
    case CONF_FAULT_SERVICE_UNREADABLE:
        code = "service-unreadable";
        reason.addf("the service's file cannot be opened (%s): starting the service fails; "
                    "check its permissions",
                    f.second != nullptr ? f.second : "");
        return true;
    case CONF_FAULT_NO_CONFIGURATION:
        code = "no-configuration";
        reason.addf("there is no configuration: no configuration directory and no %s; "
                    "starting any service fails",
                    first);
        return true;
    // The sentence says "the file" without naming it: the caller supplies the place, taking it
    // from the fault's first string when there is no origin.
    case CONF_FAULT_SERVICE_FILE_UNREADABLE:
        code = "config-unreadable";
        // Said at the file itself; a read error was reported at its place already.
        reason.add("the file cannot be read to its end (its last line is continued with '\\', "
                   "or a read failed): starting the service fails");
        return true;
    case CONF_FAULT_SERVICE_FILE_MISSING:
        describe_missing_service_file(stack, first, code, reason);
        return true;
    // A fault code without words of its own adds no problem; the caller skips it.
    default:
        return false;
    }
}
