/* Sizes and field offsets of the public records, measured by a C compiler. */
#ifndef PAM_TESTS_ABI_LAYOUT_C_H
#define PAM_TESTS_ABI_LAYOUT_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct c_layout {
    const char *record;
    size_t size;
    size_t offsets[4]; /* fields in declaration order; unused slots are 0 */
};

extern const struct c_layout c_layouts[];
extern const size_t c_layout_count;

#ifdef __cplusplus
}
#endif

#endif
