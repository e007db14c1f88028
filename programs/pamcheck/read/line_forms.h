// Lines written in a form another reader accepts but this one does not:
// how to write them here.
#ifndef PAMCHECK_LINE_FORMS_H
#define PAMCHECK_LINE_FORMS_H

#include "read/inspected_stack.h"

// Adds to `out` how to write the line of `origin` here, when its first
// fields show a form this reader lacks; returns whether it did.
bool hint_for_foreign_form(const Origin *origin, Text &out);

#endif
