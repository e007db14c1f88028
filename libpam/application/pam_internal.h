// Every internal header at once, for the unit tests and for code that spans
// subsystems. None of these functions is exported by the shared library; the
// unit tests reach them through the static build. Each declaration and its
// contract lives in the header of its subsystem.
#ifndef LIBPAM_PAM_INTERNAL_H
#define LIBPAM_PAM_INTERNAL_H

#include <cstdio>
#include <security/pam_modules.h>

#include "pam_audit.h"
#include "pam_config.h"
#include "pam_delay.h"
#include "pam_dispatch.h"
#include "pam_handle.h"
#include "pam_loader.h"
#include "pam_loader_wrappers.h"
#include "pam_modutil_internal.h"
#include "pam_null_handle.h"
#include "pam_result_tokens.h"
#include "pam_service_name.h"
#include "pam_stores.h"
#include "pam_strdup.h"
#include "pam_wipe.h"

#endif
