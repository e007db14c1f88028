#include <syslog.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "record/pam_null_handle.h"

void _pam_null_handle(const char *function)
{
    // Deliberately without facility bits and without the prefix logic:
    // there is no handle to take a prefix from.
    syslog(LOG_ERR, "pam %s: NULL pam handle passed", function);
}
