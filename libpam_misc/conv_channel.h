// Where prompts are shown and answered: the controlling terminal when the
// process has one, else standard output and standard input.
#ifndef LIBPAM_MISC_CONV_CHANNEL_H
#define LIBPAM_MISC_CONV_CHANNEL_H

class conv_channel {
public:
    conv_channel() = default;
    conv_channel(const conv_channel &) = delete;
    conv_channel &operator=(const conv_channel &) = delete;
    ~conv_channel();

    // Opens the channel on first use (later calls keep it).
    void open();
    int input() const { return input_; }
    int output() const { return output_; }
    // True when input is a terminal, whose echo and line editing this library controls.
    bool terminal() const { return terminal_; }

private:
    bool opened_ = false;
    bool owns_input_ = false;
    bool terminal_ = false;
    int input_ = -1;
    int output_ = -1;
};

#endif
