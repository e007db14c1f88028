// A module without the entry function a line needs: logged and reported
// for every line that names it.
#include <syslog.h>

#include <security/pam_modules.h>

#include "modules/pam_inspector.h"
#include "modules/pam_module_resolve.h"

void _pam_report_missing_entry(pam_handle_t *pamh, const stack_operation &op)
{
    pam_syslog(pamh, LOG_ERR, "unable to resolve symbol: %s", op.entry_symbol);
    _pam_report_fault(pamh, CONF_FAULT_ENTRY_MISSING, op.entry_symbol, nullptr);
}
