// Hooks through which a checking tool watches the configuration reader and
// stands in for the module loader, so that it can show what a configuration
// does without running any module. Internal: nothing here is exported. A
// handle made by pam_start has no inspector, and every path of the library
// then behaves exactly as it would without this file.
#ifndef LIBPAM_PAM_INSPECTOR_H
#define LIBPAM_PAM_INSPECTOR_H

#include <security/_pam_types.h>

// One logical configuration line as the reader sees it. The strings point
// into the reader's buffers: valid only during the call that receives them.
struct conf_line_view {
    const char *path;  // file read; null when the stream was given without a name
    int line;          // physical line (from 1) where the logical line starts
    int level;         // substack level of the file
    const struct conf_line_view *outer;  // include or substack line that led here
    // Fields as written (a bracketed field without its brackets); null until
    // the reader has taken them, and for a field the line lacks.
    const char *service;
    const char *type;
    const char *control;
    const char *module;  // module path, or the configuration an include names
};

// Faults of a configuration the reader reports to an inspector, each with
// up to two texts (null where the fault has none); valid only during the
// call. The reader's log lines for them are written all the same.
enum conf_fault {
    CONF_FAULT_MISSING_TYPE = 1,     // the line has no type
    CONF_FAULT_UNKNOWN_TYPE,         // the type word
    CONF_FAULT_MISSING_CONTROL,      // the line has no control
    CONF_FAULT_UNKNOWN_CONTROL,      // what was expected, the rest of the control from there
    CONF_FAULT_MISSING_MODULE,       // the line names no module
    CONF_FAULT_MISSING_CONFIG_NAME,  // an include or substack names no file
    CONF_FAULT_SUBSTACK_TOO_DEEP,    // the file named
    CONF_FAULT_INCLUDE_TOO_DEEP,     // the file named
    CONF_FAULT_TOO_MANY_FILES,       // the file named
    CONF_FAULT_CONFIG_NOT_FOUND,     // the file named
    CONF_FAULT_NESTING_LOOP,         // "include" or "substack", the path reached again
    CONF_FAULT_NESTED_UNREADABLE,    // the path, the error
    CONF_FAULT_READ_ERROR,           // the error of a read of the file being read
    CONF_FAULT_LINE_NOT_USED,        // the module or file named (null: none)
    CONF_FAULT_MODULE_UNLOADABLE,    // the module path, why it would not open
    CONF_FAULT_ENTRY_MISSING,        // the entry symbol
    CONF_FAULT_SERVICE_UNREADABLE,   // the service, the error
    CONF_FAULT_SERVICE_FILE_MISSING, // the service: it has no file of its own (not logged)
    CONF_FAULT_NO_CONFIGURATION,     // the single file looked for
    CONF_FAULT_SERVICE_FILE_UNREADABLE,  // the path of the service's file, the error
};

struct stack_inspector {
    void *context;  // handed back to every callback
    // Stand-ins for the four loader wrappers; all four are set, or none
    // (open_module null), in which case the wrappers are used.
    void *(*open_module)(void *context, const char *path);
    void *(*find_symbol)(void *context, void *module, const char *symbol);
    int (*close_module)(void *context, void *module);
    const char *(*loader_error)(void *context);
    // Around the handling of each logical line (either may be null). Lines
    // of an included file are handled between the including line's two calls.
    void (*line_begins)(void *context, const struct conf_line_view *line);
    void (*line_ends)(void *context, const struct conf_line_view *line);
    // A fault of the configuration (may be null), while the line it is
    // about is being handled, or outside any line for the service's files.
    void (*fault)(void *context, int fault, const char *first, const char *second);
};

extern "C" {

// The loader as seen by the handle: the inspector's stand-ins when it has
// them, else the wrappers _pam_dlopen, _pam_dlsym, _pam_dlclose, _pam_dlerror.
void *_pam_module_open(const pam_handle_t *pamh, const char *path);
void *_pam_module_symbol(const pam_handle_t *pamh, void *module, const char *symbol);
int _pam_module_close(const pam_handle_t *pamh, void *module);
const char *_pam_module_error(const pam_handle_t *pamh);

// Tells the handle's inspector, if it has one, of a configuration fault.
void _pam_report_fault(const pam_handle_t *pamh, int fault, const char *first,
                       const char *second);

}  // extern "C"

#endif
