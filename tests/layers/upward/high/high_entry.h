// An entry point above the helper; this arrow is allowed.
#include "low_text.h"
