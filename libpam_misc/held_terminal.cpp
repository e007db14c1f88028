#include "held_terminal.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "signal_notes.h"

namespace {

// Signals that end or stop the process from the keyboard or from outside:
// the terminal must be given back before they act.
constexpr int watched_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

bool noted(unsigned notes, int signal_number)
{
    return (notes & (1u << signal_number)) != 0;
}

// Sends the noted signals to the process, as they came, once the program's
// dispositions are back: a thread that does not block them takes them (the
// process ends, stops until SIGCONT, or the program's handler runs), the
// reader too once its own mask is back.
void send_on(unsigned notes)
{
    for (int signal_number : watched_signals) {
        if (noted(notes, signal_number)) {
            kill(getpid(), signal_number);
        }
    }
}

// True while one of the `notes` signals waits to be taken by a thread.
bool any_pending(unsigned notes)
{
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signal_number : watched_signals) {
        if (noted(notes, signal_number) && sigismember(&pending, signal_number) == 1) {
            return true;
        }
    }
    return false;
}

// Waits, without spending processor time, until the signals sent on have
// been taken by some thread under the program's own dispositions, so that
// catching them again cannot steal them. Bounded: a signal every thread
// now blocks stays pending for the program, as it would have.
void wait_until_taken(unsigned notes)
{
    const timespec pause{0, 1000 * 1000};
    for (int tries = 0; tries < 1000 && any_pending(notes); ++tries) {
        nanosleep(&pause, nullptr);
    }
}

// The kernel's line editing: erase, kill, end of file, and with IEXTEN word
// erase, literal next and reprint.
constexpr tcflag_t line_editing = ICANON | IEXTEN;

}  // namespace

held_terminal::held_terminal(int fd, bool echo) : fd_(fd), echo_(echo)
{
    if (tcgetattr(fd_, &original_) != 0) {
        return;
    }
    sigemptyset(&watched_);
    for (int signal_number : watched_signals) {
        sigaddset(&watched_, signal_number);
    }
    // Blocked outside the wait for input, so a signal is only ever taken
    // where this guard can restore the terminal first.
    pthread_sigmask(SIG_BLOCK, &watched_, &caller_mask_);
    if (!signal_notes_ready()) {
        pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
        return;
    }
    take_signal_notes();  // notes of an earlier hold are not this one's
    install_handlers();
    taken_ = true;
    if (!apply_answer_mode()) {
        give_back();
        pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
        taken_ = false;
    }
}

held_terminal::~held_terminal()
{
    if (!taken_) {
        return;
    }
    give_back();
    // One noted on another thread after the last wait is sent on, not lost;
    // one that came to this thread while blocked acts when the mask is back.
    send_on(take_signal_notes());
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
}

bool held_terminal::apply_answer_mode()
{
    termios mode = original_;
    mode.c_lflag |= line_editing;
    if (echo_) {
        mode.c_lflag |= ECHO;
    } else {
        // The hidden answer's newline is written by the reader, once.
        mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    }
    // TCSANOW keeps what was typed ahead; nothing typed is thrown away.
    if (tcsetattr(fd_, TCSANOW, &mode) != 0) {
        return false;
    }
    // tcsetattr succeeds when any one change took: make sure the ones that
    // matter did (above all, that echo is off for a hidden answer).
    termios now{};
    constexpr tcflag_t checked = ICANON | ECHO;
    if (tcgetattr(fd_, &now) != 0 || (now.c_lflag & checked) != (mode.c_lflag & checked)) {
        tcsetattr(fd_, TCSANOW, &original_);
        return false;
    }
    applied_ = true;
    return true;
}

void held_terminal::install_handlers()
{
    struct sigaction catcher {};
    catcher.sa_handler = note_signal;
    catcher.sa_mask = watched_;
    // The reader is woken through the notes' pipe (and its ppoll is never
    // restarted); other threads' calls are restarted as the program's own
    // handlers would most often have them.
    catcher.sa_flags = SA_RESTART;
    for (int i = 0; i < watched_count; ++i) {
        installed_[i] = false;
        if (sigaction(watched_signals[i], nullptr, &previous_[i]) != 0) {
            continue;
        }
        // A signal the program ignores has no course to run: leave it ignored.
        if (previous_[i].sa_handler == SIG_IGN) {
            continue;
        }
        installed_[i] = sigaction(watched_signals[i], &catcher, nullptr) == 0;
    }
}

void held_terminal::give_back()
{
    if (applied_) {
        tcsetattr(fd_, TCSANOW, &original_);
        applied_ = false;
    }
    for (int i = 0; i < watched_count; ++i) {
        if (installed_[i]) {
            sigaction(watched_signals[i], &previous_[i], nullptr);
            installed_[i] = false;
        }
    }
}

void held_terminal::hand_on(unsigned notes)
{
    give_back();
    send_on(notes);
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    wait_until_taken(notes);
    pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
    install_handlers();
}

bool held_terminal::wait_for_input()
{
    for (;;) {
        if (!applied_ && !apply_answer_mode()) {
            return false;
        }
        pollfd watched[2] = {{fd_, POLLIN, 0}, {signal_notes_fd(), POLLIN, 0}};
        // The caller's mask lets the watched signals in on this thread only
        // during the wait; a signal noted on any other thread wakes it
        // through the notes' pipe.
        int ready = ppoll(watched, 2, nullptr, &caller_mask_);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        unsigned notes = take_signal_notes();
        if (notes != 0) {
            hand_on(notes);
            continue;
        }
        if (ready > 0 && watched[0].revents != 0) {
            return true;
        }
    }
}
