/*
 * Turns the numbers of a loaded PAM stack into words: result codes, the action a handler takes for
 * each result, its control, and the configuration line it came from. Most of it meets in
 * describe_control, which picks its wording from the handler's kind, then from the control text in
 * its origin, and spells out the action table only when neither settles it. The functions that
 * take an Origin accept null for it. Those that take a Text append to it, so callers can join
 * pieces in order; the others return strings, and no state is kept between calls.
 */
#include "show/describe.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "config/pam_conf_text.h"
#include "config/pam_result_tokens.h"

// The result may point into the caller's buffer, so it must not be used once that buffer is gone.
// A known code returns the table's string and leaves the buffer untouched; -5 gives "result -5".
const char *result_token(int code, char (&buffer)[32])
{
    if (code >= 0 && code < PAM_RESULT_COUNT) {
        return _pam_token_table[code];
    }
    std::snprintf(buffer, sizeof buffer, "result %d", code);
    return buffer;
}

int result_from_text(const char *text)
{
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        if (strcasecmp(text, _pam_token_table[code]) == 0) {
            return code;
        }
    }
    // Also the constant's name without its prefix, as people write it.
    if (strncasecmp(text, "PAM_", 4) == 0) {
        // The rest of the text goes through all the readings again: "PAM_AUTH_ERR" becomes
        // "AUTH_ERR", which matches auth_err because case is ignored.
        return result_from_text(text + 4);
    }
    char *end = nullptr;
    long number = std::strtol(text, &end, 10);
    // strtol must have used up the whole text, so "7x" is refused. Empty text also leaves end at
    // the terminator with number 0 and would pass as success without the test of the first
    // character. A number too large for long comes back as LONG_MAX and fails the range test.
    if (*text != '\0' && *end == '\0' && number >= 0 && number < PAM_RESULT_COUNT) {
        return static_cast<int>(number);
    }
    return -1;
}

const char *action_word(int32_t action, char (&buffer)[32])
{
    // The table goes first, so the number forms below are left for values without a word. A
    // positive one is a count of lines to jump: 2 gives "jump 2".
    for (const action_word_entry &word : kPamActionWords) {
        if (word.action == action) {
            return word.word;
        }
    }
    if (action == ACTION_UNDEF) {
        return "undefined";
    }
    std::snprintf(buffer, sizeof buffer, action > 0 ? "jump %d" : "action %d",
                  static_cast<int>(action));
    return buffer;
}

const char *impression_word(int impression)
{
    switch (impression) {
    case IMPRESSION_POSITIVE:
        return "positive";
    case IMPRESSION_NEGATIVE:
        return "negative";
    default:
        return "undecided";
    }
}

namespace {

// The action most entries share: what a bracketed control calls default.
int32_t most_common_action(const handler *h)
{
    int32_t best = h->actions[0];
    int best_count = 0;
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        int count = 0;
        for (int j = 0; j < PAM_RESULT_COUNT; ++j) {
            count += h->actions[j] == h->actions[i] ? 1 : 0;
        }
        // The strict comparison lets a tie go to the action of the lowest result code. The answer
        // depends only on the table, so describe_control and describe_actions settle on the same
        // default for a handler.
        if (count > best_count) {
            best = h->actions[i];
            best_count = count;
        }
    }
    return best;
}

// Null means the word is not one of these four, which sends describe_control on to the action
// table.
const char *simple_meaning(const char *word, bool in_substack)
{
    static constexpr struct {
        const char *word;
        const char *at_top;
        const char *in_substack;
    } kMeanings[] = {
        {"required", "a failure is recorded and the walk goes on",
         "a failure is recorded and the walk goes on"},
        {"requisite", "a failure ends the walk at once", "a failure ends the substack at once"},
        {"sufficient", "success ends the walk unless a failure was recorded before; a failure is ignored",
         "success ends the substack unless a failure was recorded before; a failure is ignored"},
        {"optional", "its result counts only when no other line decides",
         "its result counts only when no other line decides"},
    };
    for (const auto &m : kMeanings) {
        if (strcasecmp(word, m.word) == 0) {
            return in_substack ? m.in_substack : m.at_top;
        }
    }
    return nullptr;
}

void describe_action_effect(int32_t action, bool in_substack, Text &out)
{
    switch (action) {
    case ACTION_IGNORE:
        out.add("ignored");
        break;
    case ACTION_OK:
        out.add("counts, the walk goes on");
        break;
    case ACTION_DONE:
        out.add(in_substack ? "counts and ends the substack" : "counts and ends the walk");
        break;
    case ACTION_BAD:
        out.add("a failure is recorded, the walk goes on");
        break;
    case ACTION_DIE:
        out.add(in_substack ? "a failure is recorded and ends the substack"
                            : "a failure is recorded and ends the walk");
        break;
    case ACTION_RESET:
        out.add("forgets what the level decided so far");
        break;
    default:
        if (action > 0) {
            out.addf("skips the next %d line%s", action, action == 1 ? "" : "s");
        } else {
            out.add("a broken action: the walk fails");
        }
    }
}

}  // namespace

void describe_actions(const handler *h, Text &out)
{
    int32_t fallback = most_common_action(h);
    auto write = [&out](int32_t action) {
        char buffer[32];
        // A jump is written as the bare number a bracketed control uses, "success=2", where
        // action_word would say "jump 2".
        if (action > 0) {
            out.addf("%d", static_cast<int>(action));
        } else {
            out.add(action_word(action, buffer));
        }
    };
    for (int code = 0; code < PAM_RESULT_COUNT; ++code) {
        if (h->actions[code] != fallback) {
            out.addf("%s=", _pam_token_table[code]);
            write(h->actions[code]);
            out.add(' ');
        }
    }
    out.add("default=");
    write(fallback);
}

void describe_control(const handler *h, const Origin *origin, Text &out)
{
    bool in_substack = h->stack_level > 0;
    const char *control = origin != nullptr ? origin->control : nullptr;
    if (h->handler_kind == HANDLER_SUBSTACK) {
        out.addf("substack: the lines of %s run as one block; done and die end only the block",
                 origin != nullptr && origin->module != nullptr ? origin->module : "(none)");
        return;
    }
    // This test has to follow the one for HANDLER_SUBSTACK, because a substack that was read also
    // has "substack" as its control.
    if (control != nullptr && (strcasecmp(control, "include") == 0 ||
                               strcasecmp(control, "substack") == 0)) {
        out.addf("%s that could not be read: always fails", control);
        return;
    }
    const char *meaning = control != nullptr ? simple_meaning(control, in_substack) : nullptr;
    if (meaning != nullptr) {
        out.addf("%s: %s", control, meaning);
        return;
    }
    // Reached with an action list as control, or with no control text at all; either way the
    // wording comes from the handler's action table.
    out.add("[");
    describe_actions(h, out);
    out.add("]: on success, ");
    describe_action_effect(h->actions[PAM_SUCCESS], in_substack, out);
    int32_t fallback = most_common_action(h);
    out.add("; on most other results, ");
    describe_action_effect(fallback, in_substack, out);
}

void describe_place(const Origin *origin, Text &out)
{
    if (origin == nullptr) {
        out.add("(configuration)");
        return;
    }
    out.addf("%s:%d", origin->path != nullptr ? origin->path : "(stream)", origin->line);
}

void describe_origin(const Origin *origin, Text &out)
{
    if (origin == nullptr) {
        out.add("(configuration)");
        return;
    }
    // Recursing before writing puts the outermost line first, and each level adds its own " > "
    // after what encloses it.
    if (origin->outer != nullptr) {
        describe_origin(origin->outer, out);
        out.add(" > ");
    }
    describe_place(origin, out);
}

bool is_control_word(const char *control)
{
    // A handler without control text counts as having no control word.
    if (control == nullptr) {
        return false;
    }
    for (const char *word : kPamSimpleControlWords) {
        if (strcasecmp(control, word) == 0) {
            return true;
        }
    }
    for (const char *word : kPamNestingControlWords) {
        if (strcasecmp(control, word) == 0) {
            return true;
        }
    }
    return false;
}

const char *handler_name(const handler *h)
{
    return h->mod_name != nullptr ? h->mod_name : "(unnamed)";
}

bool is_silent_line(const Origin *origin)
{
    return origin != nullptr && origin->type != nullptr && origin->type[0] == '-';
}
