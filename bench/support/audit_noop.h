// A libaudit that records nothing: the benchmarks must not depend on the
// kernel's audit support (or on running as root), yet both the library
// and its floor must make every audit call of a real record. The
// executable defines audit_open, audit_log_acct_message and audit_close;
// they shadow libaudit for the library too. Opening "succeeds" with a
// fixed descriptor and every send succeeds, so the library takes its full
// record path (grantor list, operation text) on every operation.
#ifndef BENCH_SUPPORT_AUDIT_NOOP_H
#define BENCH_SUPPORT_AUDIT_NOOP_H

// The library's own declarations: libaudit's header where there is one.
#include "log/pam_audit_kernel.h"

namespace auditnoop {

// Calls seen since the process started, so a benchmark can check that its
// floor makes as many as the library.
struct Calls {
    long opens;
    long sends;
    long closes;
    bool operator==(const Calls &) const = default;
};
Calls calls();

}  // namespace auditnoop

#endif
