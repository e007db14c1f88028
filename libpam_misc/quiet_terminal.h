// Holds a terminal in the mode one answer is read in (no kernel echo, no
// kernel line editing, so that lines of any length get through) and gives
// the original settings back on every way out: when the answer is read,
// when reading fails, and before a terminating or stopping signal that
// arrives meanwhile takes its course.
#ifndef LIBPAM_MISC_QUIET_TERMINAL_H
#define LIBPAM_MISC_QUIET_TERMINAL_H

#include <csignal>
#include <termios.h>

class quiet_terminal {
public:
    // Takes over the terminal `fd` (which must stay open for the guard's
    // life). Check taken(): false when the settings could not be read or set.
    explicit quiet_terminal(int fd);
    quiet_terminal(const quiet_terminal &) = delete;
    quiet_terminal &operator=(const quiet_terminal &) = delete;
    ~quiet_terminal();

    bool taken() const { return taken_; }
    // The settings the terminal had, for its special characters.
    const termios &original() const { return original_; }

    // Waits until the terminal has input. A watched signal caught meanwhile
    // is handed on with the terminal restored; when the process goes on
    // (after SIGCONT, or after a handler of the program returned) the quiet
    // mode is taken again and the wait goes on. False on a wait error.
    bool wait_for_input();

private:
    static constexpr int watched_count = 5;

    bool apply_quiet_mode();
    void install_handlers();
    void give_back();
    void hand_on_caught_signals();

    int fd_;
    termios original_{};
    bool taken_ = false;
    bool quiet_ = false;
    sigset_t watched_{};
    sigset_t caller_mask_{};
    struct sigaction previous_[watched_count]{};
    bool installed_[watched_count]{};
};

#endif
