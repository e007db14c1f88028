// What is in effect: the chain of each operation, line by line.
#ifndef PAMCHECK_EXPLAIN_H
#define PAMCHECK_EXPLAIN_H

#include "read/inspected_stack.h"
#include "show/output.h"

void explain_service(const InspectedStack &stack, Output &out);

#endif
