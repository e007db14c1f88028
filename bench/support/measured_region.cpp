// bench_measured alone in its unit: a call from the same unit with a
// constant argument would let the compiler clone it under another name,
// and callgrind toggles on this exact name.
#include "measured.h"

extern "C" int bench_measured(int (*op)(void *context), void *context,
                                                         long count)
{
    int first_failure = 0;
    for (long i = 0; i < count; ++i) {
        int result = op(context);
        if (result != 0 && first_failure == 0) {
            first_failure = result;
        }
    }
    return first_failure;
}
