// Hand-built handler chains for the dispatch tests: stacks of lines whose
// module functions return scripted results, lent to a TestHandle whose
// configuration counts as read. Nothing here allocates while a walk
// runs, so the fault-injection executables can use it too.
#ifndef TESTS_UNIT_SCRIPTED_STACK_H
#define TESTS_UNIT_SCRIPTED_STACK_H

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "action_table.h"
#include "pam_internal.h"
#include "test_handle.h"

namespace stackfix {

// The tables of the four simple control words.
inline const ActionTable required = action_table(
    ACTION_BAD,
    {{PAM_SUCCESS, ACTION_OK}, {PAM_NEW_AUTHTOK_REQD, ACTION_OK}, {PAM_IGNORE, ACTION_IGNORE}});
inline const ActionTable requisite = action_table(
    ACTION_DIE,
    {{PAM_SUCCESS, ACTION_OK}, {PAM_NEW_AUTHTOK_REQD, ACTION_OK}, {PAM_IGNORE, ACTION_IGNORE}});
inline const ActionTable optional =
    action_table(ACTION_IGNORE, {{PAM_SUCCESS, ACTION_OK}, {PAM_NEW_AUTHTOK_REQD, ACTION_OK}});
inline const ActionTable sufficient =
    action_table(ACTION_IGNORE, {{PAM_SUCCESS, ACTION_DONE}, {PAM_NEW_AUTHTOK_REQD, ACTION_DONE}});

// ---- what the modules saw ------------------------------------------------

struct CallLog {
    char names[2048];  // module names in call order, separated by blanks
    int count;
    int last_flags;
    int last_caller;           // the handle's caller during the last call
    bool argv_mismatch;        // module_argv/argc on the handle differed from the call's
};

inline CallLog &call_log()
{
    static CallLog log;
    return log;
}

inline void reset_calls()
{
    std::memset(&call_log(), 0, sizeof(CallLog));
}

inline std::string calls()
{
    return call_log().names;
}

// Notes a call of the running module (named on the handle) in the log.
inline void note_call(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    CallLog &log = call_log();
    const char *name = pamh->module_name != nullptr ? pamh->module_name : "(null)";
    size_t used = std::strlen(log.names);
    if (used + std::strlen(name) + 2 < sizeof(log.names)) {
        if (used != 0) {
            log.names[used++] = ' ';
        }
        std::strcpy(log.names + used, name);
    }
    ++log.count;
    log.last_flags = flags;
    log.last_caller = pamh->caller;
    if (pamh->module_argc != argc || pamh->module_argv != argv) {
        log.argv_mismatch = true;
    }
}

// How often each handler (told apart by its argument vector) has run, so a
// line can answer differently on a resumed call. Fixed size: no allocation.
struct CallCounter {
    const char **argv;
    int calls;
};

inline int next_call_index(const char **argv)
{
    static CallCounter counters[128];
    static size_t used;
    if (argv == nullptr) {
        used = 0;  // reset
        return 0;
    }
    for (size_t i = 0; i < used; ++i) {
        if (counters[i].argv == argv) {
            return counters[i].calls++;
        }
    }
    if (used < 128) {
        counters[used++] = {argv, 1};
    }
    return 0;
}

// A module that returns the results listed in argv[0] ("7" or "31,0"), one
// per call; the last one repeats.
inline int scripted_module(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    note_call(pamh, flags, argc, argv);
    int index = next_call_index(argv);
    const char *p = argv[0];
    for (; index > 0; --index) {
        const char *comma = std::strchr(p, ',');
        if (comma == nullptr) {
            break;
        }
        p = comma + 1;
    }
    return std::atoi(p);
}

// ---- stacks ----------------------------------------------------------------

// One configuration line of a hand-built stack: an auth line, which yields
// a handler in the authenticate chain and its partner in the setcred chain.
struct Line {
    const char *name;
    int kind = HANDLER_MODULE;
    int level = 0;
    ActionTable actions{};
    const char *auth = "0";     // results of the authenticate function, call by call
    const char *setcred = "0";  // results of the setcred function
    module_entry_fn func = scripted_module;
};

inline Line mod(const char *name, const ActionTable &actions, int auth, int level = 0)
{
    Line l{name};
    l.actions = actions;
    l.level = level;
    static std::deque<std::string> texts;  // keeps the result strings alive
    l.auth = texts.emplace_back(std::to_string(auth)).c_str();
    return l;
}

inline Line mod(const char *name, const ActionTable &actions, const char *auth, int level = 0)
{
    Line l{name};
    l.actions = actions;
    l.level = level;
    l.auth = auth;
    return l;
}

// The line with its setcred results set.
inline Line with_setcred(Line l, const char *setcred)
{
    l.setcred = setcred;
    return l;
}

inline Line substack(const char *name, int level = 0)
{
    Line l{name, HANDLER_SUBSTACK, level};
    l.actions.fill(ACTION_UNDEF);
    l.func = nullptr;
    return l;
}

inline Line must_fail(const char *name, const ActionTable &actions, int level = 0)
{
    Line l{name, HANDLER_MUST_FAIL, level, actions};
    l.func = nullptr;
    return l;
}

inline Line without_func(Line l)
{
    l.func = nullptr;
    return l;
}

// The two chains of a stack, built as the registration builds them: the
// setcred handler reads the result its authenticate partner records.
class Stack {
public:
    explicit Stack(const std::vector<Line> &lines)
    {
        handler *auth_tail = nullptr;
        handler *setcred_tail = nullptr;
        for (const Line &line : lines) {
            handler &a = add(line, line.auth);
            handler &s = add(line, line.setcred);
            s.cached_retval_ref = &a.cached_retval;
            (auth_tail != nullptr ? auth_tail->next : auth_) = &a;
            (setcred_tail != nullptr ? setcred_tail->next : setcred_) = &s;
            auth_tail = &a;
            setcred_tail = &s;
        }
        next_call_index(nullptr);
    }
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    handler *auth() const { return auth_; }
    handler *setcred() const { return setcred_; }

    // Names of the handlers of `chain` whose grantor mark is set, joined
    // by commas.
    static std::string marked(const handler *chain)
    {
        std::string out;
        for (const handler *h = chain; h != nullptr; h = h->next) {
            if (h->grantor != 0) {
                out += (out.empty() ? "" : ",") + std::string(h->mod_name);
            }
        }
        return out;
    }

private:
    handler &add(const Line &line, const char *results)
    {
        handler &h = handlers_.emplace_back();
        h.handler_kind = line.kind;
        h.func = line.func;
        std::copy(line.actions.begin(), line.actions.end(), h.actions);
        h.cached_retval = -1;
        h.cached_retval_ref = &h.cached_retval;
        h.mod_name = texts_.emplace_back(line.name).data();
        h.stack_level = line.level;
        if (line.kind != HANDLER_SUBSTACK) {
            auto &argv = argvs_.emplace_back();
            argv[0] = texts_.emplace_back(results).data();
            argv[1] = nullptr;
            h.argc = 1;
            h.argv = argv.data();
        }
        return h;
    }

    std::deque<handler> handlers_;
    std::deque<std::string> texts_;
    std::deque<std::array<char *, 2>> argvs_;
    handler *auth_ = nullptr;
    handler *setcred_ = nullptr;
};

// ---- the delay function ----------------------------------------------------

// What the application's delay function (item PAM_DELAY_FN) was told.
struct DelayCall {
    int calls;
    int status;
    unsigned int usec;
    void *appdata;
};

inline DelayCall &delay_log()
{
    static DelayCall log;
    return log;
}

// A delay function that only takes note.
inline void capture_delay(int status, unsigned int usec, void *appdata)
{
    DelayCall &log = delay_log();
    ++log.calls;
    log.status = status;
    log.usec = usec;
    log.appdata = appdata;
}

// ---- the handle ------------------------------------------------------------

// A handle for these stacks: as a start leaves it, with the configuration
// counted as read so the dispatch walks whatever stack the test lends it.
inline constexpr HandleShape kWalkable{.configuration_read = true};

// The stack's chains become the service's authenticate and setcred chains.
inline void use(TestHandle &h, const Stack &stack)
{
    h.lend_chains(stack.auth(), stack.setcred());
}

}  // namespace stackfix

#endif
