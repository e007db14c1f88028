// The faults the library's reader reports, in an administrator's words:
// what is wrong with the configuration and what to do about it.
#ifndef PAMCHECK_FAULT_WORDS_H
#define PAMCHECK_FAULT_WORDS_H

#include "read/inspected_stack.h"

// The code and the words of fault `f` of `stack`; false when it needs no
// problem of its own.
bool describe_fault(const InspectedStack &stack, const Fault &f, const char *&code, Text &reason);

#endif
