// The one way the library and segcrypt zero secrets: stores the optimiser
// may not drop even when the memory is freed or goes out of scope right
// after. The build picks the primitive (cmake/PamWipePrimitive.cmake);
// include this through the pam_secure_zero target.
#ifndef PAM_SECURE_ZERO_H
#define PAM_SECURE_ZERO_H

#include <string.h>

#if !defined(PAM_WIPE_WITH_explicit_bzero) && !defined(PAM_WIPE_WITH_memset_explicit) && \
    !defined(PAM_WIPE_WITH_memset)
#error "no wipe primitive chosen: link the pam_secure_zero target"
#endif

inline void secure_zero(void *p, size_t len)
{
#if defined(PAM_WIPE_WITH_explicit_bzero)
    explicit_bzero(p, len);
#elif defined(PAM_WIPE_WITH_memset_explicit)
    memset_explicit(p, 0, len);
#else
    memset(p, 0, len);
    // The barrier claims to read the zeroed memory through `p`, so the
    // stores before it must stay.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

#endif
