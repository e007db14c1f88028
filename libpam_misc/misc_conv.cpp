#include <security/pam_misc.h>

#include <cstdio>
#include <cstdlib>

#include "answer_buffer.h"
#include "answer_turn.h"
#include "cancel_points.h"
#include "conv_channel.h"
#include "conv_output.h"
#include "util/pam_wipe.h"
#include "held_terminal.h"
#include "read_line.h"

namespace {

// The response array under construction: on any failure every answer in
// it is wiped and freed with the array.
class response_array {
public:
    explicit response_array(int count)
        : count_(count),
          entries_(static_cast<pam_response *>(
              std::calloc(static_cast<size_t>(count), sizeof(pam_response))))
    {
    }
    response_array(const response_array &) = delete;
    response_array &operator=(const response_array &) = delete;
    ~response_array() { clear(); }

    // Wipes and frees every answer and the array (also when the reading
    // thread is cancelled).
    void clear()
    {
        if (entries_ == nullptr) {
            return;
        }
        for (int i = 0; i < count_; ++i) {
            _pam_wipe_free(entries_[i].resp);
        }
        std::free(entries_);
        entries_ = nullptr;
    }
    static void abandon(void *self) { static_cast<response_array *>(self)->clear(); }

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
                                 answer_buffer &line, const cancel_deferral &deferral)
{
    held_terminal terminal(channel.input(), echo, deferral);
    if (!terminal.taken()) {
        // Echo could not be set as the prompt needs: better no answer than a visible password.
        return line_status::read_error;
    }
    if (!write_prompt(channel.output(), prompt)) {
        return line_status::read_error;
    }
    return read_terminal_line(terminal, channel.input(), channel.output(), echo, line);
}

line_status read_plain_answer(conv_channel &channel, const char *prompt, answer_buffer &line,
                                const cancel_deferral &deferral)
{
    if (!write_prompt(channel.output(), prompt)) {
        return line_status::read_error;
    }
    return read_plain_line(channel.input(), line, deferral);
}

// What one answer holds while it is read: given back (the answer so far
// wiped, the turn passed on) when the reading thread is cancelled.
struct answer_in_progress {
    answer_buffer line;
    answer_turn turn;

    static void abandon(void *self)
    {
        auto *answer = static_cast<answer_in_progress *>(self);
        answer->line.clear();
        answer->turn.give_back();
    }
};

int ask(conv_channel &channel, const char *prompt, bool echo, char *&answer,
        const cancel_deferral &deferral)
{
    channel.open();
    answer_in_progress reading;
    answer_buffer &line = reading.line;
    line_status status = line_status::read_error;
    auto read_answer = [&] {
        status = channel.terminal() ? read_terminal_answer(channel, prompt, echo, line, deferral)
                                    : read_plain_answer(channel, prompt, line, deferral);
    };
    releasing_on_cancel(read_answer, answer_in_progress::abandon, &reading);
    if (status != line_status::answered) {
        return result_of(status);
    }
    answer = line.copy();
    return answer == nullptr ? PAM_BUF_ERR : PAM_SUCCESS;
}

int handle_message(conv_channel &channel, const pam_message &message, pam_response &response,
                   const cancel_deferral &deferral)
{
    switch (message.msg_style) {
    case PAM_PROMPT_ECHO_OFF:
        return ask(channel, message.msg, false, response.resp, deferral);
    case PAM_PROMPT_ECHO_ON:
        return ask(channel, message.msg, true, response.resp, deferral);
    case PAM_ERROR_MSG:
        return write_line(stderr, message.msg) ? PAM_SUCCESS : PAM_CONV_ERR;
    case PAM_TEXT_INFO:
        return write_line(stdout, message.msg) ? PAM_SUCCESS : PAM_CONV_ERR;
    default:
        return PAM_CONV_ERR;
    }
}

// Texts only (information and errors), for a caller that passes no
// response pointer: nothing to answer, so nothing to hand back.
bool texts_only(int num_msg, const struct pam_message **msg)
{
    for (int i = 0; i < num_msg; ++i) {
        int style = msg[i]->msg_style;
        if (style != PAM_TEXT_INFO && style != PAM_ERROR_MSG) {
            return false;
        }
    }
    return true;
}

int show_texts(int num_msg, const struct pam_message **msg)
{
    for (int i = 0; i < num_msg; ++i) {
        bool error = msg[i]->msg_style == PAM_ERROR_MSG;
        if (!write_line(error ? stderr : stdout, msg[i]->msg)) {
            return PAM_CONV_ERR;
        }
    }
    return PAM_SUCCESS;
}

bool messages_valid(int num_msg, const struct pam_message **msg)
{
    if (msg == nullptr || num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG) {
        return false;
    }
    for (int i = 0; i < num_msg; ++i) {
        if (msg[i] == nullptr) {
            return false;
        }
    }
    return true;
}

int converse(int num_msg, const struct pam_message **msg, struct pam_response **resp,
             const cancel_deferral &deferral)
{
    response_array responses(num_msg);
    if (!responses.allocated()) {
        return PAM_BUF_ERR;
    }
    conv_channel channel;
    int result = PAM_SUCCESS;
    auto each_message = [&] {
        for (int i = 0; i < num_msg && result == PAM_SUCCESS; ++i) {
            result = handle_message(channel, *msg[i], responses[i], deferral);
        }
    };
    // The answers read so far are wiped if the thread is cancelled at a later prompt.
    releasing_on_cancel(each_message, response_array::abandon, &responses);
    if (result == PAM_SUCCESS) {
        *resp = responses.release();
    }
    return result;
}

}  // namespace

extern "C" int misc_conv(int num_msg, const struct pam_message **msg,
                         struct pam_response **resp, void *appdata_ptr)
{
    (void)appdata_ptr;
    if (resp != nullptr) {
        *resp = nullptr;
    }
    if (!messages_valid(num_msg, msg)) {
        return PAM_CONV_ERR;
    }
    cancel_deferral deferral;
    if (resp == nullptr) {
        // Without a place for answers only texts can be handled; a prompt
        // is refused before anything is shown.
        return texts_only(num_msg, msg) ? show_texts(num_msg, msg) : PAM_CONV_ERR;
    }
    return converse(num_msg, msg, resp, deferral);
}
