// Holds the terminal an answer is read from in the mode that answer needs:
// the kernel's canonical line editing, with the kernel's echo on for a
// visible answer and off for a hidden one. The original settings come back
// on every way out: when the answer is read, when reading fails, and before
// a terminating or stopping signal that arrives meanwhile takes its course.
#ifndef LIBPAM_MISC_HELD_TERMINAL_H
#define LIBPAM_MISC_HELD_TERMINAL_H

#include <csignal>
#include <termios.h>

class held_terminal {
public:
    // Takes over the terminal `fd` (which must stay open for the guard's
    // life), echoing typed text when `echo` is set. Check taken(): false when
    // the settings could not be read or set.
    held_terminal(int fd, bool echo);
    held_terminal(const held_terminal &) = delete;
    held_terminal &operator=(const held_terminal &) = delete;
    ~held_terminal();

    bool taken() const { return taken_; }
    // The settings the terminal had, for its special characters.
    const termios &original() const { return original_; }

    // Waits until the terminal has a line (or end of input) to read. A
    // watched signal caught meanwhile is handed on with the terminal
    // restored; when the process goes on (after SIGCONT, or after a handler
    // of the program returned) the answer's mode is taken again and the
    // wait goes on. False on a wait error.
    bool wait_for_input();

private:
    static constexpr int watched_count = 5;

    bool apply_answer_mode();
    void install_handlers();
    void give_back();
    void hand_on(unsigned notes);

    int fd_;
    bool echo_;
    termios original_{};
    bool taken_ = false;
    bool applied_ = false;
    sigset_t watched_{};
    sigset_t caller_mask_{};
    struct sigaction previous_[watched_count]{};
    bool installed_[watched_count]{};
};

#endif
