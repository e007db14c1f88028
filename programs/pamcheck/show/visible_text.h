// Configuration text as pamcheck's text output shows it: a configuration
// must not be able to move the cursor, retitle the window, clear the
// screen or reorder what the reviewer reads. Every piece of configuration
// text (arguments, controls, module names, file names, the library's log
// lines) goes to the terminal through here; the colour pamcheck adds
// itself does not.
#ifndef PAMCHECK_VISIBLE_TEXT_H
#define PAMCHECK_VISIBLE_TEXT_H

#include "support/growable.h"

// Appends `text` with each control character written out: a byte below
// 0x20 or DEL as \xNN, a C1 control, bidirectional formatting or invisible
// character as \uNNNN (\UNNNNNNNN past U+FFFF), and a byte that is not
// valid UTF-8 as \xNN. Other valid UTF-8 text stays as it is.
void add_visible(Text &out, const char *text);

// A shown copy for one formatted line: visible(x).c_str() as an argument
// lives until the end of the statement.
class Visible {
public:
    explicit Visible(const char *text) { add_visible(text_, text != nullptr ? text : ""); }
    explicit Visible(const Text &text) : Visible(text.c_str()) {}
    const char *c_str() const { return text_.c_str(); }

private:
    Text text_;
};

inline Visible visible(const char *text) { return Visible(text); }
inline Visible visible(const Text &text) { return Visible(text); }

#endif
