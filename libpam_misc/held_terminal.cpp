#include "held_terminal.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

bool noted(signal_set_bits notes, int signal_number)
{
    return (notes & signal_bit(signal_number)) != 0;
}

// Sends the noted signals to the process, as they came, once the program's
// dispositions are back: a thread that does not block them takes them (the
// process ends, stops until SIGCONT, or the program's handler runs), the
// reader too once its own mask is back.
void send_on(signal_set_bits notes)
{
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        if (noted(notes, signal_number)) {
            kill(getpid(), signal_number);
        }
    }
}

// True while one of the `notes` signals waits to be taken by a thread.
bool any_pending(signal_set_bits notes)
{
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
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
void wait_until_taken(signal_set_bits notes)
{
    const timespec pause{0, 1000 * 1000};
    for (int tries = 0; tries < 1000 && any_pending(notes); ++tries) {
        nanosleep(&pause, nullptr);
    }
}

// The kernel's line editing: erase, kill, end of file, and with IEXTEN word
// erase, literal next and reprint; with ISIG the interrupt, quit and
// suspend keys send their signals.
constexpr tcflag_t line_editing = ICANON | IEXTEN | ISIG;
// Input handling as a terminal's usual settings have it: a carriage return
// (the Enter key) arrives as the newline that ends a line. Raw mode and
// curses' nonl() turn this off.
constexpr tcflag_t return_ends_line = ICRNL;
constexpr tcflag_t return_mangled = IGNCR | INLCR;
// Output handling as usual, so an echoed or written newline starts the
// next line at its beginning.
constexpr tcflag_t line_output = OPOST | ONLCR;

// The answer's mode, from the program's settings.
termios answer_mode(const termios &program, bool echo)
{
    termios mode = program;
    mode.c_lflag |= line_editing;
    mode.c_iflag |= return_ends_line;
    mode.c_iflag &= static_cast<tcflag_t>(~return_mangled);
    mode.c_oflag |= line_output;
    if (echo) {
        mode.c_lflag |= ECHO;
    } else {
        // The hidden answer's newline is written by the reader, once.
        mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    }
    return mode;
}

// tcsetattr succeeds when any one change took: true when the ones reading
// depends on did (above all, that echo is off for a hidden answer).
bool mode_took(const termios &now, const termios &wanted)
{
    constexpr tcflag_t checked_local = line_editing | ECHO;
    constexpr tcflag_t checked_input = return_ends_line | return_mangled;
    return (now.c_lflag & checked_local) == (wanted.c_lflag & checked_local) &&
           (now.c_iflag & checked_input) == (wanted.c_iflag & checked_input);
}

// Whether the program's disposition `previous` of a signal with `rule` is
// one to take over.
bool to_take_over(const struct sigaction &previous, takeover rule)
{
    // A signal the program ignores has no course to run: leave it ignored.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
        return false;
    }
    bool default_action = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
    return rule == takeover::unless_ignored || default_action;
}

}  // namespace

held_terminal::held_terminal(int fd, bool echo, const cancel_deferral &deferral)
    : fd_(fd), echo_(echo), deferral_(deferral)
{
    if (tcgetattr(fd_, &original_) != 0) {
        return;
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &caller_mask_);
    if (!signal_notes_ready()) {
        return;
    }
    take_signal_notes();  // notes of an earlier hold are not this one's
    take_over_signals();
    taken_ = true;
    if (!apply_answer_mode()) {
        release();
    }
}

held_terminal::~held_terminal()
{
    release();
}

void held_terminal::release()
{
    if (!taken_) {
        return;
    }
    give_back();
    // One noted on another thread after the last wait is sent on, not lost;
    // one that came to this thread while blocked acts when the mask is back.
    send_on(take_signal_notes());
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    taken_ = false;
}

void held_terminal::abandon(void *self)
{
    static_cast<held_terminal *>(self)->release();
}

bool held_terminal::apply_answer_mode()
{
    termios mode = answer_mode(original_, echo_);
    // TCSANOW keeps what was typed ahead; nothing typed is thrown away.
    if (tcsetattr(fd_, TCSANOW, &mode) != 0) {
        return false;
    }
    termios now{};
    if (tcgetattr(fd_, &now) != 0 || !mode_took(now, mode)) {
        tcsetattr(fd_, TCSANOW, &original_);
        return false;
    }
    applied_ = true;
    return true;
}

void held_terminal::take_over_signals()
{
    sigemptyset(&caught_);
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        installed_[signal_number] = false;
        takeover rule{};
        if (!caught_signal(signal_number, rule) ||
            sigaction(signal_number, nullptr, &previous_[signal_number]) != 0) {
            continue;
        }
        if (to_take_over(previous_[signal_number], rule)) {
            sigaddset(&caught_, signal_number);
        }
    }
    struct sigaction catcher {};
    catcher.sa_handler = note_signal;
    catcher.sa_mask = caught_;
    // The reader is woken through the notes' pipe (and its ppoll is never
    // restarted); other threads' calls are restarted as the program's own
    // handlers would most often have them.
    catcher.sa_flags = SA_RESTART;
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        if (sigismember(&caught_, signal_number) == 1) {
            installed_[signal_number] = sigaction(signal_number, &catcher, nullptr) == 0;
        }
    }
    // Blocked outside the wait for input, so a signal is only ever taken
    // where this guard can restore the terminal first.
    pthread_sigmask(SIG_BLOCK, &caught_, nullptr);
}

void held_terminal::give_back()
{
    if (applied_) {
        tcsetattr(fd_, TCSANOW, &original_);
        applied_ = false;
    }
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        if (installed_[signal_number]) {
            sigaction(signal_number, &previous_[signal_number], nullptr);
            installed_[signal_number] = false;
        }
    }
}

void held_terminal::hand_on(signal_set_bits notes)
{
    give_back();
    send_on(notes);
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    wait_until_taken(notes);
    take_over_signals();
}

int held_terminal::poll_input(short &input_events)
{
    pollfd watched[2] = {{fd_, POLLIN, 0}, {signal_notes_fd(), POLLIN, 0}};
    int ready = -1;
    int wait_errno = 0;
    // The caller's mask lets the caught signals in on this thread only
    // during the wait; a signal noted on any other thread wakes it through
    // the notes' pipe. A cancel request may act only here, and the
    // terminal, the dispositions and the mask are given back first.
    auto wait = [&] {
        ready = deferral_.ppoll(watched, 2, &caller_mask_);
        wait_errno = errno;
    };
    releasing_on_cancel(wait, abandon, this);
    input_events = watched[0].revents;
    errno = wait_errno;
    return ready;
}

bool held_terminal::wait_for_input()
{
    for (;;) {
        if (!applied_ && !apply_answer_mode()) {
            return false;
        }
        // The program may have closed the pipe's ends and reused their
        // numbers since the last wait.
        if (!signal_notes_ready()) {
            return false;
        }
        short input_events = 0;
        int ready = poll_input(input_events);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        signal_set_bits notes = take_signal_notes();
        if (notes != 0) {
            hand_on(notes);
            continue;
        }
        if (ready > 0 && input_events != 0) {
            return true;
        }
    }
}
