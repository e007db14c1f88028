// The one table of the signals a held terminal takes over while an answer
// is awaited: every signal that, left to its course, would end or stop the
// process with the terminal in the answer's mode (echo off for a
// password). Each caught signal is noted and handed on once the terminal
// and the program's dispositions are back, so it still has its effect.
#ifndef LIBPAM_MISC_CAUGHT_SIGNALS_H
#define LIBPAM_MISC_CAUGHT_SIGNALS_H

#include <csignal>

// When a signal is taken over, given the program's disposition of it.
enum class takeover {
    // Taken over unless the program ignores it: the keyboard's and the
    // session's signals, whose handlers commonly end the program, get the
    // terminal back before the program's handler runs.
    unless_ignored,
    // Taken over only while its disposition is the default one (which ends
    // the process): a program's own handler keeps receiving it first-hand,
    // with its sender and context, as timers and profilers need.
    only_default,
};

// Highest signal number the conversation knows; every caught one is below.
constexpr int signal_limit = 65;

// The rule for `signal_number`; false when it is never taken over
// (ignored by default, uncatchable, or the program's own fault).
bool caught_signal(int signal_number, takeover &rule);

#endif
