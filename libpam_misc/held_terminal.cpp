#include "held_terminal.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>

namespace {

// Signals that end or stop the process from the keyboard or from outside:
// the terminal must be given back before they act.
constexpr int watched_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// One bit per caught signal. Only written while the watched signals are
// blocked for everyone but the handler, which blocks them all itself.
volatile sig_atomic_t caught_signals = 0;

void note_signal(int signal_number)
{
    caught_signals = caught_signals | (1 << signal_number);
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
    caught_signals = 0;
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
    // A signal that came while it was blocked now acts, terminal restored.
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
    catcher.sa_flags = 0;  // no SA_RESTART: the wait must return to hand the signal on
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

void held_terminal::hand_on_caught_signals()
{
    sig_atomic_t caught = caught_signals;
    caught_signals = 0;
    give_back();
    for (int signal_number : watched_signals) {
        if ((caught & (1 << signal_number)) != 0) {
            raise(signal_number);
        }
    }
    // Unblocking delivers them under the program's own dispositions: the
    // process ends, stops until SIGCONT, or runs the program's handler.
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
    install_handlers();
}

bool held_terminal::wait_for_input()
{
    for (;;) {
        if (!applied_ && !apply_answer_mode()) {
            return false;
        }
        pollfd input{fd_, POLLIN, 0};
        // The caller's mask lets the watched signals in only during the wait.
        int ready = ppoll(&input, 1, nullptr, &caller_mask_);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (caught_signals != 0) {
            hand_on_caught_signals();
        }
    }
}
