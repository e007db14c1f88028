// Holds the terminal an answer is read from in the mode that answer needs:
// the kernel's canonical line editing with the terminal's usual line
// handling (a carriage return ends the line, the interrupt and quit keys
// act), whatever mode the program left it in, with the kernel's echo on
// for a visible answer and off for a hidden one. The original settings
// come back exactly on every way out: when the answer is read, when reading
// fails, when the reading thread is cancelled, and before a signal that
// would end or stop the process (caught_signals.h) takes its course.
#ifndef LIBPAM_MISC_HELD_TERMINAL_H
#define LIBPAM_MISC_HELD_TERMINAL_H

#include <csignal>
#include <termios.h>

#include "cancel_points.h"
#include "caught_signals.h"
#include "signal_notes.h"

class held_terminal {
public:
    // Takes over the terminal `fd` (which must stay open for the guard's
    // life), echoing typed text when `echo` is set; `deferral` says where
    // the reading thread may be cancelled. Check taken(): false when the
    // settings could not be read or set.
    held_terminal(int fd, bool echo, const cancel_deferral &deferral);
    held_terminal(const held_terminal &) = delete;
    held_terminal &operator=(const held_terminal &) = delete;
    ~held_terminal();

    bool taken() const { return taken_; }
    // The settings the terminal had, for its special characters.
    const termios &original() const { return original_; }

    // Waits until the terminal has a line (or end of input) to read. A
    // caught signal meanwhile is handed on with the terminal restored;
    // when the process goes on (after SIGCONT, or after a handler of the
    // program returned) the answer's mode is taken again and the wait goes
    // on. A cancel request acts here, the terminal given back first. False
    // on a wait error.
    bool wait_for_input();

private:
    bool apply_answer_mode();
    void take_over_signals();
    void give_back();
    void release();
    void hand_on(signal_set_bits notes);
    int poll_input(short &input_events);
    static void abandon(void *self);

    int fd_;
    bool echo_;
    const cancel_deferral &deferral_;
    termios original_{};
    bool taken_ = false;
    bool applied_ = false;
    sigset_t caught_{};
    sigset_t caller_mask_{};
    struct sigaction previous_[signal_limit]{};
    bool installed_[signal_limit]{};
};

#endif
