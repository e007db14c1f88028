// One run of conv_driver, watched from the outside: the master side of a
// pseudo-terminal shows what the user would see and takes what they type.
#ifndef TESTS_MISC_CONV_CONV_SESSION_H
#define TESTS_MISC_CONV_CONV_SESSION_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

class conv_session {
public:
    enum class input { terminal, redirected, pipe, unreadable };

    // Starts the driver with `messages` ("STYLE:TEXT"); with input::terminal
    // on a new pseudo-terminal (its controlling terminal and standard
    // input); with input::redirected on one too, but standard input a pipe;
    // else without a terminal, reading standard input from a pipe (or from
    // a descriptor it cannot read).
    // With `as_job`, the conversation runs in a child of the driver in the
    // terminal's foreground group, so that a stop really stops it.
    // With `fail_at` > 0 (and a marker), the fail_at-th allocation inside
    // misc_conv fails. `driver_flags` are passed to the driver as they are.
    conv_session(input source, const std::vector<std::string> &messages,
                 const std::string &watch_marker = "", bool as_job = false, long fail_at = 0,
                 const std::vector<std::string> &driver_flags = {});
    ~conv_session();
    conv_session(const conv_session &) = delete;
    conv_session &operator=(const conv_session &) = delete;

    bool started() const { return driver_ > 0; }
    // Waits (bounded) until the screen shows `text` after what earlier waits consumed.
    bool wait_for_screen(const std::string &text);
    // Waits (bounded) until standard output holds `text`.
    bool wait_for_output(const std::string &text);
    // Waits (bounded) until the screen shows `text` (true) or the driver
    // reports a line starting with `key` first (false).
    bool wait_for_screen_or_report(const std::string &text, const std::string &key);
    // Writes `bytes` to the standard-input pipe when there is one, else
    // types them on the terminal.
    void type(const std::string &bytes);
    // Types `bytes` on the terminal, even when standard input is a pipe.
    void type_on_terminal(const std::string &bytes);
    // Ends standard input (pipe input only).
    void close_input();
    // Waits (bounded) for a report line starting with `prefix`; returns it or "".
    std::string wait_for_report(const std::string &prefix);
    // Waits for the driver to end; false when it did not within the bound.
    bool finish();
    // The signal that ended the driver, 0 when it exited (after finish()).
    int end_signal() const { return end_signal_; }
    // The driver's exit status, -1 when a signal ended it (after finish()).
    int exit_status() const { return exit_status_; }
    // Every value of the report lines starting with `key`.
    std::vector<std::string> all_reported(const std::string &key) const;
    // The terminal's settings as the master sees them.
    termios settings() const;
    // Sends `signal` to the process that converses.
    void signal_worker(int signal);

    const std::string &screen() const { return screen_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    const std::string &report() const { return report_; }
    // The value after "<key> " on its report line, or "" when absent.
    std::string reported(const std::string &key) const;
    // Answer i as text; "(null)" for a null answer, "(absent)" when not reported.
    std::string answer(int i) const;

private:
    bool pump(int timeout_ms);
    void write_draining(int fd, const std::string &bytes);

    int master_ = -1;
    int screen_fd_ = -1;  // the master while the terminal has users
    int held_slave_ = -1;
    int stdin_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int report_fd_ = -1;
    pid_t driver_ = -1;
    size_t screen_seen_ = 0;
    int end_signal_ = 0;
    int exit_status_ = -1;
    std::string screen_, out_, err_, report_;
};

#endif
