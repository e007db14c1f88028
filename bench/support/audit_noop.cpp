/*
 * Counts audit calls in one process-wide tally, which callers snapshot before and after an
 * operation.
 */
#include "audit_noop.h"

namespace {
constexpr int kAuditDescriptor = 1000;  // never a real descriptor of the process
auditnoop::Calls g_calls{};
}  // namespace

auditnoop::Calls auditnoop::calls() { return g_calls; }

extern "C" {

int audit_open(void)
{
    ++g_calls.opens;
    return kAuditDescriptor;
}

int audit_log_acct_message(int, int, const char *, const char *, const char *, unsigned int,
                           const char *, const char *, const char *, int)
{
    ++g_calls.sends;
    // Positive because libaudit returns a sequence number above zero for success.
    return 1;
}

void audit_close(int) { ++g_calls.closes; }

}  // extern "C"
