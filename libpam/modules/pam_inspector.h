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
struct pam_conf_line_view {
    const char *path;  // file read; null when the stream was given without a name
    int line;          // physical line (from 1) where the logical line starts
    int level;         // substack level of the file
    const struct pam_conf_line_view *outer;  // include or substack line that led here
    // Fields as written (a bracketed field without its brackets); null until
    // the reader has taken them, and for a field the line lacks.
    const char *service;
    const char *type;
    const char *control;
    const char *module;  // module path, or the configuration an include names
};

struct pam_inspector {
    void *context;  // handed back to every callback
    // Stand-ins for the four loader wrappers; all four are set, or none
    // (open_module null), in which case the wrappers are used.
    void *(*open_module)(void *context, const char *path);
    void *(*find_symbol)(void *context, void *module, const char *symbol);
    int (*close_module)(void *context, void *module);
    const char *(*loader_error)(void *context);
    // Around the handling of each logical line (either may be null). Lines
    // of an included file are handled between the including line's two calls.
    void (*line_begins)(void *context, const struct pam_conf_line_view *line);
    void (*line_ends)(void *context, const struct pam_conf_line_view *line);
};

extern "C" {

// The loader as seen by the handle: the inspector's stand-ins when it has
// them, else the wrappers _pam_dlopen, _pam_dlsym, _pam_dlclose, _pam_dlerror.
void *_pam_module_open(const pam_handle_t *pamh, const char *path);
void *_pam_module_symbol(const pam_handle_t *pamh, void *module, const char *symbol);
int _pam_module_close(const pam_handle_t *pamh, void *module);
const char *_pam_module_error(const pam_handle_t *pamh);

}  // extern "C"

#endif
