// A helper at the bottom that reaches up: the arrow the check must catch.
#include "high_entry.h"
