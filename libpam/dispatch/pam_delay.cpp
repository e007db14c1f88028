// The failure delay: modules and the application request a delay, the
// largest request wins, and a failed authentication waits for it, spread at
// random between half and one and a half times the request.
#include <cstdint>
#include <ctime>
#include <sys/select.h>

#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "dispatch/pam_delay.h"
#include "record/pam_null_handle.h"

namespace {

// One linear congruential step, modulo 2^32 by unsigned wrap-around.
uint32_t next_draw(uint32_t r)
{
    return r * 1664525U + 1013904223U;
}

// Spreads `request` microseconds by a factor in [0.5, 1.5) drawn from the
// low 32 bits of the timer's start. The order of the floating-point steps
// is fixed so that every build computes the same delay.
uint32_t spread_delay(int64_t begin_time, uint32_t request)
{
    uint32_t r = static_cast<uint32_t>(static_cast<uint64_t>(begin_time));
    uint32_t x[3];
    for (uint32_t &xi : x) {
        r = next_draw(r);
        xi = (r / 10U) % 1000000U;
    }
    double s = static_cast<double>(x[0]) + static_cast<double>(x[1]);
    s = s + static_cast<double>(x[2]);
    double f = s / 3.0;
    f = f / 1000000.0;
    f = f + (-0.5);
    f = f + 1.0;
    const double d = f * static_cast<double>(request);
    if (d >= 4294967296.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(d);
}

}  // namespace

int pam_fail_delay(pam_handle_t *pamh, unsigned int usec)
{
    if (pamh == nullptr) {
        _pam_null_handle("pam_fail_delay");
        return PAM_SYSTEM_ERR;
    }
    fail_delay_state &delay = pamh->fail_delay;
    if (delay.is_set == 0) {
        delay.is_set = 1;
        if (usec > 0) {
            delay.delay_usec = usec;
        }
    } else if (usec > delay.delay_usec) {
        delay.delay_usec = usec;
    }
    return PAM_SUCCESS;
}

void _pam_delay_reset(pam_handle_t *pamh)
{
    pamh->fail_delay.is_set = 0;
    pamh->fail_delay.delay_usec = 0;
}

void _pam_delay_start(pam_handle_t *pamh)
{
    pamh->fail_delay.begin_time = static_cast<int64_t>(time(nullptr));
}

void _pam_delay_wait(pam_handle_t *pamh, int status)
{
    fail_delay_state &state = pamh->fail_delay;
    const uint32_t delay = spread_delay(state.begin_time, state.delay_usec);
    if (state.delay_fn != nullptr) {
        // The application takes the wait into its own hands, success or not.
        void *appdata = pamh->conv != nullptr ? pamh->conv->appdata_ptr : nullptr;
        state.delay_fn(status, delay, appdata);
    } else if (status != PAM_SUCCESS && delay != 0 && state.is_set == 1) {
        struct timeval timeout {};
        timeout.tv_sec = static_cast<time_t>(delay / 1000000U);
        timeout.tv_usec = static_cast<suseconds_t>(delay % 1000000U);
        // A wait cut short by a signal is not resumed.
        (void)select(0, nullptr, nullptr, nullptr, &timeout);
    }
    _pam_delay_reset(pamh);
}
