// Which of a module's undefined references the library answers. The rule is
// the loader's on every platform (docs/decisions.md, "Modules bind to the
// library that loads them"): every function the library exports is offered
// to each module loaded after it, whether or not the module names
// libpam.so.0 among its needed libraries.
#ifndef PAMCHECK_LIBRARY_BINDING_H
#define PAMCHECK_LIBRARY_BINDING_H

#include <span>

#include "support/growable.h"

// Whether the library exports a function called `symbol`.
bool library_provides(const char *symbol);

// `file` is the whole module file. False, with the reason a load would fail, when the module refers to a
// library-style function (pam_...) that the library does not export while
// it names no other library that could define it. Other references are
// left to the module's own needed libraries, which are not opened here.
// `examined` (may be null) grows by the entries and the string-table bytes
// looked at: a count of work, linear in the file's size.
bool module_binds(std::span<const unsigned char> file, Text &reason, size_t *examined = nullptr);

#endif
