// Where prompts are shown and answers read. Answers always come from
// standard input, so that answers redirected from a file or a pipe are
// taken even when a terminal is attached. A prompt goes to standard input's
// terminal when it is one (where the answer is typed), else to standard
// output; no terminal is ever opened.
#ifndef LIBPAM_MISC_CONV_CHANNEL_H
#define LIBPAM_MISC_CONV_CHANNEL_H

class conv_channel {
public:
    conv_channel() = default;
    conv_channel(const conv_channel &) = delete;
    conv_channel &operator=(const conv_channel &) = delete;

    // Looks at standard input on first use (later calls keep what it saw).
    void open();
    int input() const { return input_; }
    int output() const { return output_; }
    // True when input is a terminal, whose echo and line editing this library controls.
    bool terminal() const { return terminal_; }

private:
    bool opened_ = false;
    bool terminal_ = false;
    int input_ = -1;
    int output_ = -1;
};

#endif
