#include "caught_signals.h"

#include <iterator>

namespace {

// Signals from the keyboard and the session: handed on even to the
// program's handler, which then runs with the terminal restored.
constexpr int session_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// Every other asynchronous signal whose default action ends the process.
// Left out on purpose: the faults a thread raises on itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), where a handler that
// only notes would return into the fault or into abort's second raise;
// SIGTTIN and SIGTTOU, which come from touching the terminal from the
// background, where the terminal is not the conversation's to set; and
// those ignored by default (SIGCHLD, SIGURG, SIGWINCH, SIGCONT).
constexpr int ending_signals[] = {
    SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool listed(const int *first, const int *last, int signal_number)
{
    for (; first != last; ++first) {
        if (*first == signal_number) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool caught_signal(int signal_number, takeover &rule)
{
    if (listed(std::begin(session_signals), std::end(session_signals), signal_number)) {
        rule = takeover::unless_ignored;
        return true;
    }
    // The real-time signals the C library leaves to programs end the
    // process by default too.
    bool real_time = signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
    if (real_time || listed(std::begin(ending_signals), std::end(ending_signals), signal_number)) {
        rule = takeover::only_default;
        return signal_number < signal_limit;
    }
    return false;
}
