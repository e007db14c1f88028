// Every internal header at once, for the tests. None of these functions is
// exported by the shared library; the tests reach them through the static
// build. Each declaration and its contract lives in the header of its
// subsystem, which the library's own code, the fuzz targets and the
// benchmarks include instead.
#ifndef LIBPAM_PAM_INTERNAL_H
#define LIBPAM_PAM_INTERNAL_H

#include <cstdio>
#include <security/pam_modules.h>

#include "log/pam_audit.h"
#include "config/pam_config.h"
#include "dispatch/pam_delay.h"
#include "dispatch/pam_dispatch.h"
#include "record/pam_handle.h"
#include "modules/pam_loader.h"
#include "modutil/pam_loader_wrappers.h"
#include "modutil/pam_modutil_internal.h"
#include "record/pam_null_handle.h"
#include "config/pam_result_tokens.h"
#include "stores/pam_service_name.h"
#include "stores/pam_stores.h"
#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

#endif
