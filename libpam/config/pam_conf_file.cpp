// Reading one configuration file: each logical line becomes handlers, and
// include and substack lines read further files into the same chains.
#include <syslog.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/pam_conf_line.h"
#include "config/pam_conf_stream.h"
#include "config/pam_conf_text.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_config.h"
#include "config/pam_line_handlers.h"
#include "util/pam_wipe.h"
#include "modules/pam_inspector.h"
#include "util/pam_lowercase.h"
#include "util/pam_printable.h"

namespace {

// A read that failed part way through a file, errno telling why.
void report_read_error(pam_handle_t *pamh)
{
    const int error = errno;
    pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: read error: %m");
    _pam_report_fault(pamh, CONF_FAULT_READ_ERROR, std::strerror(error), nullptr);
}

// Files nested through include lines, counted apart from substack levels
// (which includes do not raise): a file that includes itself, directly or
// through others, then stops instead of recursing without bound.
constexpr int kMaxIncludeDepth = 16;

// Files one top-level file may lead to, through includes and substacks
// together. Loop checks stop a file from reading itself again, but distinct
// files that each name the next several times still multiply: three such
// lines in each of sixteen files would open 3^16 files. A real
// configuration reads a handful.
constexpr int kMaxFilesPerLoad = 128;

// Shared by every file of one top-level read.
struct LoadBudget {
    int files_opened;
};

// Which file a stream reads, so an include loop can be recognised.
struct FileIdentity {
    bool known;  // false until the file is open
    dev_t device;
    ino_t inode;
};

// What every line of one file shares.
struct FileContext {
    pam_handle_t *pamh;
    const char *known_service;  // null when each line names its service
    int requested_type;         // 0, or the only type taken from this file
    int level;                  // substack level of this file
    int include_depth;          // include lines around this file
    FileIdentity identity;
    const FileContext *parent;  // the file whose line led here; null at the top
    LoadBudget *budget;
    // For a known service, settled once for all its lines: whether it is
    // the default one, and whether its lines are wanted at all.
    bool known_is_default;
    bool known_wanted;
    const char *path;             // null when the stream came without a name
    const conf_line_view *outer;  // the line that led here; null at the top
};

bool is_default_service(const char *service)
{
    return _pam_ascii_equal_nocase(service, kPamDefaultService);
}

// Whether lines of `service` belong in the handle's chains.
bool wanted_service(const pam_handle_t *pamh, const char *service, bool is_default)
{
    const char *own = pamh->service;
    return is_default || (own != nullptr && _pam_ascii_equal_nocase(service, own));
}

// The top-level file of one read, with its known service settled.
FileContext top_level_file(pam_handle_t *pamh, const char *known_service, int requested_type,
                           int stack_level, FileIdentity identity, LoadBudget *budget,
                           const char *path)
{
    FileContext file{pamh,   known_service, requested_type, stack_level, 0,   identity,
                     nullptr, budget,       false,          false,       path, nullptr};
    if (known_service != nullptr) {
        file.known_is_default = is_default_service(known_service);
        file.known_wanted = wanted_service(pamh, known_service, file.known_is_default);
    }
    return file;
}

FileIdentity identity_of(const conf_stream &stream)
{
    return {true, stream.device, stream.inode};
}

// True when `identity` is this file or one of the files that led to it.
bool is_open_above(const FileContext &file, const FileIdentity &identity)
{
    if (!identity.known) {
        return false;
    }
    for (const FileContext *f = &file; f != nullptr; f = f->parent) {
        if (f->identity.known && f->identity.device == identity.device &&
            f->identity.inode == identity.inode) {
            return true;
        }
    }
    return false;
}

// What one line has established before its control field is read.
struct LineState {
    const char *service;
    int is_default;  // the line belongs to the service "other"
    int kind;
    int type;
    int32_t actions[PAM_RESULT_COUNT];
    conf_line_view view;  // what an inspector is shown
};

int read_file(const FileContext &file, conf_stream *stream);

const char *nesting_word(bool substack)
{
    return substack ? kPamNestingControlWords[1] : kPamNestingControlWords[0];
}

// The words of the small tables differ in their first letter but for a
// pair or two, so the first letter rules out the others before any
// comparison.
int type_from_word(const char *word)
{
    const char first = _pam_ascii_folded(word[0]);
    for (const type_word_entry &entry : kPamTypeWords) {
        if (entry.word[0] == first && _pam_ascii_equal_nocase(word, entry.word)) {
            return entry.type;
        }
    }
    return 0;
}

// The action table of a simple control word: `on_success` for success and
// for a new token being required, nothing for an ignoring module,
// `fallback` for every other result.
constexpr std::array<int32_t, PAM_RESULT_COUNT> simple_actions(int32_t on_success,
                                                               int32_t fallback)
{
    std::array<int32_t, PAM_RESULT_COUNT> actions{};
    for (int32_t &action : actions) {
        action = fallback;
    }
    actions[PAM_SUCCESS] = on_success;
    actions[PAM_NEW_AUTHTOK_REQD] = on_success;
    actions[PAM_IGNORE] = ACTION_IGNORE;
    return actions;
}

// The action table of one of the four simple control words; false for any
// other text. The tables are built once: every line names one.
bool set_simple_control(const char *word, int32_t actions[PAM_RESULT_COUNT])
{
    static constexpr struct {
        const char *word;
        std::array<int32_t, PAM_RESULT_COUNT> actions;
    } kControls[] = {{kPamSimpleControlWords[0], simple_actions(ACTION_OK, ACTION_BAD)},
                     {kPamSimpleControlWords[1], simple_actions(ACTION_OK, ACTION_DIE)},
                     {kPamSimpleControlWords[2], simple_actions(ACTION_OK, ACTION_IGNORE)},
                     {kPamSimpleControlWords[3], simple_actions(ACTION_DONE, ACTION_IGNORE)}};
    const char first = _pam_ascii_folded(word[0]);
    for (const auto &control : kControls) {
        if (control.word[0] == first && _pam_ascii_equal_nocase(word, control.word)) {
            std::memcpy(actions, control.actions.data(), sizeof control.actions);
            return true;
        }
    }
    return false;
}

// Stands in for a nested file that cannot be used, so the stack fails.
int add_must_fail(const FileContext &file, LineState &line)
{
    _pam_fill_undefined_actions(line.actions, ACTION_BAD);
    int retval = _pam_add_must_fail_handler(file.pamh, line.is_default, file.level, line.type,
                                            line.actions);
    if (retval != PAM_SUCCESS) {
        pam_syslog(file.pamh, LOG_ERR, "error loading %s", _pam_printable(nullptr));
        _pam_report_fault(file.pamh, CONF_FAULT_LINE_NOT_USED, nullptr, nullptr);
        return PAM_ABORT;
    }
    return PAM_SUCCESS;
}

// Refuses a nested file the load may not open: too deep, unnamed, or past
// the load's budget. Logs why and returns true.
bool nesting_refused(const FileContext &file, const FileContext &nested, const char *service,
                     const char *target)
{
    pam_handle_t *pamh = file.pamh;
    if (nested.level >= PAM_SUBSTACK_MAX_LEVEL) {
        pam_syslog(pamh, LOG_ERR, "maximum level of substacks reached");
        _pam_report_fault(pamh, CONF_FAULT_SUBSTACK_TOO_DEEP, target, nullptr);
        return true;
    }
    if (target == nullptr) {
        pam_syslog(pamh, LOG_ERR, "(%s) no config name supplied", service);
        _pam_report_fault(pamh, CONF_FAULT_MISSING_CONFIG_NAME, nullptr, nullptr);
        return true;
    }
    if (nested.include_depth >= kMaxIncludeDepth) {
        pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: maximum level of includes reached for %s",
                   target);
        _pam_report_fault(pamh, CONF_FAULT_INCLUDE_TOO_DEEP, target, nullptr);
        return true;
    }
    if (file.budget->files_opened >= kMaxFilesPerLoad) {
        pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: too many configuration files, refused %s",
                   target);
        _pam_report_fault(pamh, CONF_FAULT_TOO_MANY_FILES, target, nullptr);
        return true;
    }
    return false;
}

// Reads the file an include or substack line names into the same chains.
int read_nested(const FileContext &file, LineState &line, const char *target, bool substack)
{
    pam_handle_t *pamh = file.pamh;
    FileContext nested{pamh,
                       line.service,
                       line.type,
                       file.level + (substack ? 1 : 0),
                       file.include_depth + (substack ? 0 : 1),
                       {false, 0, 0},
                       &file,
                       file.budget,
                       // This line was wanted, and its service is the file's.
                       line.is_default != 0,
                       true,
                       nullptr,
                       &line.view};
    if (nesting_refused(file, nested, line.service, target)) {
        return add_must_fail(file, line);
    }
    ++file.budget->files_opened;
    opened_config config;
    if (_pam_open_service_config(pamh, target, &config.path, &config.stream) != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: unable to open config for %s", target);
        _pam_report_fault(pamh, CONF_FAULT_CONFIG_NOT_FOUND, target, nullptr);
        return add_must_fail(file, line);
    }
    nested.identity = identity_of(config.stream);
    nested.path = config.path;
    // A file reached again through itself would be read until a depth
    // bound stopped it: with k such lines, about k^15 times.
    int retval = PAM_ABORT;
    if (is_open_above(file, nested.identity)) {
        pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: %s loop through %s",
                   nesting_word(substack), config.path);
        _pam_report_fault(pamh, CONF_FAULT_NESTING_LOOP, nesting_word(substack), config.path);
    } else {
        retval = read_file(nested, &config.stream);
        if (retval != PAM_SUCCESS) {
            pam_syslog(pamh, LOG_ERR, "_pam_load_conf_file: error reading %s: %s", config.path,
                       pam_strerror(pamh, retval));
            _pam_report_fault(pamh, CONF_FAULT_NESTED_UNREADABLE, config.path,
                              pam_strerror(pamh, retval));
        }
    }
    // What the nested file registered stays; a must-fail handler follows it.
    return retval == PAM_SUCCESS ? PAM_SUCCESS : add_must_fail(file, line);
}

// The rest of an include or substack line, after its control word.
int handle_nested_line(const FileContext &file, LineState &line, char **rest, bool substack)
{
    char *target = _pam_next_token(nullptr, kPamFieldSeparators, rest);
    line.view.module = target;
    if (substack) {
        int retval = _pam_add_substack_handler(file.pamh, line.is_default, file.level,
                                               line.type, line.actions, target);
        if (retval != PAM_SUCCESS) {
            pam_syslog(file.pamh, LOG_ERR, "error adding substack %s", _pam_printable(target));
            _pam_report_fault(file.pamh, CONF_FAULT_LINE_NOT_USED, target, nullptr);
            return PAM_ABORT;
        }
    }
    return read_nested(file, line, target, substack);
}

// The rest of a module line, after its control field.
int handle_module_line(const FileContext &file, LineState &line, char **rest)
{
    pam_handle_t *pamh = file.pamh;
    char *mod_path = _pam_next_token(nullptr, kPamFieldSeparators, rest);
    line.view.module = mod_path;
    if (mod_path == nullptr) {
        pam_syslog(pamh, LOG_ERR, "(%s) no module name supplied", line.service);
        _pam_report_fault(pamh, CONF_FAULT_MISSING_MODULE, nullptr, nullptr);
        line.kind = HANDLER_MUST_FAIL;
    }
    char **argv = nullptr;
    int argc = 0;
    int argv_size = 0;
    // Any character after the module path's separator makes an argument text.
    if (mod_path != nullptr && *rest != nullptr) {
        argv_size = pam_mkargv(*rest, &argv, &argc);
        if (argv == nullptr) {
            // Out of memory: the module must not run without the arguments
            // it was given, which may be what makes it refuse.
            line.kind = HANDLER_MUST_FAIL;
        }
    }
    int retval = _pam_add_handler(pamh, line.kind, line.is_default, file.level, line.type,
                                  line.actions, mod_path, argc, argv, argv_size);
    if (retval != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "error loading %s", _pam_printable(mod_path));
        _pam_report_fault(pamh, CONF_FAULT_LINE_NOT_USED, mod_path, nullptr);
        return PAM_ABORT;
    }
    return PAM_SUCCESS;
}

// Reads the type word; false when the line is not wanted in this file.
bool read_type(const FileContext &file, LineState &line, char *text, char **rest)
{
    int fallback_type = file.requested_type != 0 ? file.requested_type : TYPE_AUTH;
    char *word = _pam_next_token(text, kPamFieldSeparators, rest);
    line.kind = HANDLER_MODULE;
    line.type = 0;
    if (word == nullptr) {
        pam_syslog(file.pamh, LOG_ERR, "(%s) empty module type", line.service);
        _pam_report_fault(file.pamh, CONF_FAULT_MISSING_TYPE, nullptr, nullptr);
    } else {
        line.view.type = word;
        if (word[0] == '-') {
            line.kind = HANDLER_SILENT_MODULE;
            ++word;
        }
        line.type = type_from_word(word);
        if (line.type == 0) {
            pam_syslog(file.pamh, LOG_ERR, "(%s) illegal module type: %s", line.service, word);
            _pam_report_fault(file.pamh, CONF_FAULT_UNKNOWN_TYPE, word, nullptr);
        }
    }
    if (line.type == 0) {
        line.kind = HANDLER_MUST_FAIL;
        line.type = fallback_type;
    }
    return file.requested_type == 0 || line.type == file.requested_type;
}

// Reads the service field, or takes the file's; false for another service.
bool read_service(const FileContext &file, LineState &line, char *&text, char **rest)
{
    line.service = file.known_service;
    if (line.service != nullptr) {
        line.view.service = line.service;
        line.is_default = file.known_is_default ? 1 : 0;
        return file.known_wanted;
    }
    line.service = _pam_next_token(text, kPamFieldSeparators, rest);
    text = nullptr;
    if (line.service == nullptr) {
        return false;
    }
    line.view.service = line.service;
    const bool is_default = is_default_service(line.service);
    line.is_default = is_default ? 1 : 0;
    return wanted_service(file.pamh, line.service, is_default);
}

// The fields of one logical line; PAM_ABORT stops the file.
int handle_fields(const FileContext &file, LineState &line, char *text)
{
    char *rest = nullptr;
    if (!read_service(file, line, text, &rest) || !read_type(file, line, text, &rest)) {
        return PAM_SUCCESS;
    }
    char *control = _pam_next_token(nullptr, kPamFieldSeparators, &rest);
    line.view.control = control;
    // A simple control word fills the whole table; everything else starts
    // from an undefined one.
    if (control == nullptr || !set_simple_control(control, line.actions)) {
        for (int32_t &action : line.actions) {
            action = ACTION_UNDEF;
        }
        if (control == nullptr) {
            pam_syslog(file.pamh, LOG_ERR, "(%s) no control flag supplied", line.service);
            _pam_report_fault(file.pamh, CONF_FAULT_MISSING_CONTROL, nullptr, nullptr);
            line.kind = HANDLER_MUST_FAIL;
            _pam_fill_undefined_actions(line.actions, ACTION_BAD);
        } else if (_pam_ascii_equal_nocase(control, kPamNestingControlWords[0]) ||
                   _pam_ascii_equal_nocase(control, kPamNestingControlWords[1])) {
            return handle_nested_line(file, line, &rest,
                                      _pam_ascii_equal_nocase(control, kPamNestingControlWords[1]));
        } else {
            _pam_parse_control(file.pamh, line.actions, control);
            _pam_fill_undefined_actions(line.actions, ACTION_BAD);
        }
    }
    return handle_module_line(file, line, &rest);
}

// One logical line, shown to the handle's inspector if it has one.
int handle_line(const FileContext &file, char *text, int line_number)
{
    // The action table is left unset: every control path fills it before
    // it is read, and clearing it first cost every line 128 bytes of stores.
    LineState line;
    line.service = nullptr;
    line.is_default = 0;
    line.kind = HANDLER_MODULE;
    line.type = 0;
    line.view = conf_line_view{};
    line.view.path = file.path;
    line.view.line = line_number;
    line.view.level = file.level;
    line.view.outer = file.outer;
    const stack_inspector *inspector = file.pamh->inspector;
    if (inspector != nullptr && inspector->line_begins != nullptr) {
        inspector->line_begins(inspector->context, &line.view);
    }
    int retval = handle_fields(file, line, text);
    if (inspector != nullptr && inspector->line_ends != nullptr) {
        inspector->line_ends(inspector->context, &line.view);
    }
    return retval;
}

// The line buffer of one stream. The lines it held carry module
// arguments, so it is wiped on every way out of the read: as far as reads
// ever wrote (the reader counts it), since a file of short lines leaves
// most of the kilobyte untouched.
struct LineBuffer {
    char text[PAM_CONF_LINE_SIZE];
    ConfLineCount count;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { _pam_wipe(text, count.buffer_used); }
};

int read_file(const FileContext &file, conf_stream *stream)
{
    // One buffer per stream being read: nested files each hold their own.
    LineBuffer buffer;
    ConfLineCount &count = buffer.count;
    for (;;) {
        switch (_pam_read_conf_line(stream, buffer.text, &count)) {
        case ConfLine::End:
            return PAM_SUCCESS;
        case ConfLine::Broken:
            return PAM_ABORT;
        case ConfLine::Unreadable:
            // Taken for the end of the file, a failed read would leave
            // the policy to whatever follows: the file fails instead.
            report_read_error(file.pamh);
            return PAM_ABORT;
        case ConfLine::Ready:
            if (handle_line(file, buffer.text, count.first) != PAM_SUCCESS) {
                return PAM_ABORT;
            }
            break;
        }
    }
}

}  // namespace

int _pam_load_conf_file(pam_handle_t *pamh, conf_stream *stream, const char *path,
                        const char *known_service, int requested_type, int stack_level)
{
    if (pamh == nullptr || stream == nullptr || stream->buffer == nullptr) {
        return PAM_ABORT;
    }
    LoadBudget budget{1};
    const FileContext file = top_level_file(pamh, known_service, requested_type, stack_level,
                                            identity_of(*stream), &budget, path);
    return read_file(file, stream);
}
