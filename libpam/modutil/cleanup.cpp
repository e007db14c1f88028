// Clean-up with which the cached lookups store their one-block records.
#include <cstdlib>
#include <security/pam_modutil.h>

void pam_modutil_cleanup(pam_handle_t *, void *data, int)
{
    // The handle and the status do not matter: the record goes the same way
    // at the end of the handle and on replacement.
    free(data);
}
