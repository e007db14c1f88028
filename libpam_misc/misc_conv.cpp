/*
 * Answers a batch of PAM messages at a terminal or on a plain input and hands back one response
 * slot per message. misc_conv checks its arguments, then passes the messages in order to
 * handle_message, which prints texts and sends both prompt styles to ask. One conv_channel serves
 * the whole batch, and ask picks the terminal or the plain reader by it. The first failure ends
 * the batch: the response array goes away with the answers gathered so far, and *resp stays null.
 */
#include <security/pam_misc.h>

#include <cstdio>
#include <cstdlib>

#include "answer_buffer.h"
#include "answer_turn.h"
#include "conv_channel.h"
#include "conv_output.h"
#include "pam_wipe.h"
#include "held_terminal.h"
#include "read_line.h"

namespace {

// The response array under construction: on any failure every answer in
// it is wiped and freed with the array.
class response_array {
public:
    // calloc zeroes the entries, so the destructor finds a null resp, not a stray pointer, in a
    // slot that no answer reached.
    explicit response_array(int count)
        : count_(count),
          entries_(static_cast<pam_response *>(
              std::calloc(static_cast<size_t>(count), sizeof(pam_response))))
    {
    }
    response_array(const response_array &) = delete;
    response_array &operator=(const response_array &) = delete;
    ~response_array()
    {
        if (entries_ == nullptr) {
            return;
        }
        for (int i = 0; i < count_; ++i) {
            _pam_wipe_free(entries_[i].resp);
        }
        std::free(entries_);
    }

    bool allocated() const { return entries_ != nullptr; }
    pam_response &operator[](int i) { return entries_[i]; }
    pam_response *release()
    {
        // Ownership passes to the caller: clearing entries_ makes the destructor return early, so
        // the answers survive it.
        pam_response *handed = entries_;
        entries_ = nullptr;
        return handed;
    }

private:
    int count_;
    pam_response *entries_;
};

// Called only for a status other than answered; a refused line, end of input and a read error all
// become PAM_CONV_ERR.
int result_of(line_status status)
{
    return status == line_status::no_memory ? PAM_BUF_ERR : PAM_CONV_ERR;
}

// Reads one answer from the terminal, held in the answer's mode from
// before the prompt appears until the answer is complete, so nothing typed
// after a hidden prompt is ever echoed.
line_status read_terminal_answer(conv_channel &channel, const char *prompt, bool echo,
                                 answer_buffer &line)
{
    held_terminal terminal(channel.input(), echo);
    if (!terminal.taken()) {
        // Echo could not be set as the prompt needs: better no answer than a visible password.
        return line_status::read_error;
    }
    if (!write_prompt(channel.output(), prompt)) {
        return line_status::read_error;
    }
    return read_terminal_line(terminal, channel.input(), channel.output(), echo, line);
}

line_status read_plain_answer(conv_channel &channel, const char *prompt, answer_buffer &line)
{
    if (!write_prompt(channel.output(), prompt)) {
        return line_status::read_error;
    }
    return read_plain_line(channel.input(), line);
}

// answer is written only after a whole line was read, so on an earlier failure the caller's slot
// keeps its null. The copy is needed because line ends with this call.
int ask(conv_channel &channel, const char *prompt, bool echo, char *&answer)
{
    channel.open();
    answer_buffer line;
    answer_turn turn;
    line_status status = channel.terminal() ? read_terminal_answer(channel, prompt, echo, line)
                                            : read_plain_answer(channel, prompt, line);
    if (status != line_status::answered) {
        return result_of(status);
    }
    answer = line.copy();
    return answer == nullptr ? PAM_BUF_ERR : PAM_SUCCESS;
}

int handle_message(conv_channel &channel, const pam_message &message, pam_response &response)
{
    switch (message.msg_style) {
    case PAM_PROMPT_ECHO_OFF:
        return ask(channel, message.msg, false, response.resp);
    case PAM_PROMPT_ECHO_ON:
        return ask(channel, message.msg, true, response.resp);
    case PAM_ERROR_MSG:
        return write_line(stderr, message.msg) ? PAM_SUCCESS : PAM_CONV_ERR;
    case PAM_TEXT_INFO:
        return write_line(stdout, message.msg) ? PAM_SUCCESS : PAM_CONV_ERR;
    default:
        return PAM_CONV_ERR;
    }
}

}  // namespace

extern "C" int misc_conv(int num_msg, const struct pam_message **msg,
                         struct pam_response **resp, void *appdata_ptr)
{
    (void)appdata_ptr;
    if (resp == nullptr) {
        return PAM_CONV_ERR;
    }
    *resp = nullptr;
    // Checked before the count is cast to size_t for calloc, where a negative number would turn
    // huge.
    if (msg == nullptr || num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    response_array responses(num_msg);
    if (!responses.allocated()) {
        return PAM_BUF_ERR;
    }
    conv_channel channel;
    for (int i = 0; i < num_msg; ++i) {
        if (msg[i] == nullptr) {
            return PAM_CONV_ERR;
        }
        int result = handle_message(channel, *msg[i], responses[i]);
        // With three messages and a failure at the second, the third is not shown and the first
        // answer is wiped.
        if (result != PAM_SUCCESS) {
            return result;
        }
    }
    *resp = responses.release();
    return PAM_SUCCESS;
}
