// The tests' conversations, one family for every test that needs an
// application to answer (or refuse) the library's questions:
//   - fixed_result_conversation<CODE>: answers nothing and returns CODE
//     (a refusing or waiting application; each CODE is its own function,
//     so tests that tell two records apart by function can);
//   - PromptAnswers: answers every prompt by its echo style with fixed
//     texts, as a user at a terminal would, however many turns there are;
//   - ScriptedConversation: a table of replies, one per turn (a text, a
//     result code, no response array, null answers), and a record of what
//     each turn was shown; a turn past the table fails with PAM_CONV_ERR.
// None of them allocates anything of its own beyond the responses a real
// conversation would allocate, so they can run while allocation failures
// are being injected. A test keeps a conversation of its own only where an
// unusual conversation is its point, and says so where it defines it.
#ifndef TESTS_SUPPORT_SCRIPTED_CONVERSATION_H
#define TESTS_SUPPORT_SCRIPTED_CONVERSATION_H

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

template <int Code>
int fixed_result_conversation(int, const pam_message **, pam_response **, void *)
{
    return Code;
}

// Frees a response array a conversation made, answers and all.
inline void free_responses(pam_response *responses, int count)
{
    for (int i = 0; i < count; ++i) {
        std::free(responses[i].resp);
    }
    std::free(responses);
}

// Answers PAM_PROMPT_ECHO_ON with one text and PAM_PROMPT_ECHO_OFF with
// another (malloc'd copies, as a C application's), leaves other messages
// without an answer, and reports its own allocation failures.
struct PromptAnswers {
    const char *echo_on;
    const char *echo_off;

    pam_conv record() const { return pam_conv{&PromptAnswers::call, const_cast<PromptAnswers *>(this)}; }

    static int call(int num_msg, const pam_message **msg, pam_response **resp, void *appdata)
    {
        const auto *self = static_cast<const PromptAnswers *>(appdata);
        auto *answers = static_cast<pam_response *>(std::calloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
        if (answers == nullptr) {
            return PAM_BUF_ERR;
        }
        for (int i = 0; i < num_msg; ++i) {
            const int style = msg[i]->msg_style;
            if (style != PAM_PROMPT_ECHO_ON && style != PAM_PROMPT_ECHO_OFF) {
                continue;
            }
            answers[i].resp = strdup(style == PAM_PROMPT_ECHO_ON ? self->echo_on : self->echo_off);
            if (answers[i].resp == nullptr) {
                free_responses(answers, i);
                return PAM_BUF_ERR;
            }
        }
        *resp = answers;
        return PAM_SUCCESS;
    }
};

class ScriptedConversation {
public:
    static constexpr int kMaxCalls = 8;
    static constexpr int kMaxEntries = 4;
    static constexpr size_t kMaxText = 1024;

    struct Reply {
        int code = PAM_SUCCESS;
        // Entries in the response array; 0 answers with no array at all.
        int entries = 1;
        // Answers for the entries, in order; null leaves that resp null.
        const char *answers[kMaxEntries] = {};
    };

    struct Shown {
        int num_msg;
        int style;
        char text[kMaxText];
        const void *appdata;     // what the library passed back to the call
        bool response_place_clear;  // *resp was null on entry
    };

    ScriptedConversation() = default;
    ScriptedConversation(const ScriptedConversation &) = delete;
    ScriptedConversation &operator=(const ScriptedConversation &) = delete;
    ~ScriptedConversation() { free_extras(); }

    // Adds the reply for the next unscripted call. A call beyond the
    // script answers PAM_CONV_ERR.
    void script(const Reply &reply)
    {
        if (scripted_ < kMaxCalls) {
            replies_[scripted_++] = reply;
        }
    }
    void answer(const char *text)
    {
        Reply reply;
        reply.answers[0] = text;
        script(reply);
    }

    pam_conv record() { return pam_conv{&ScriptedConversation::call, this}; }

    int calls() const { return calls_; }
    const Shown &shown(int call) const { return shown_[call]; }

    // Answers past the first entry stay the script's: a one-message call
    // frees one array and the first answer only.
    void free_extras()
    {
        for (int i = 0; i < extra_count_; ++i) {
            std::free(extras_[i]);
        }
        extra_count_ = 0;
    }

private:
    static int call(int num_msg, const pam_message **msg, pam_response **resp, void *appdata)
    {
        return static_cast<ScriptedConversation *>(appdata)->take(num_msg, msg, resp);
    }

    int take(int num_msg, const pam_message **msg, pam_response **resp)
    {
        Shown &seen = shown_[calls_ < kMaxCalls ? calls_ : kMaxCalls - 1];
        seen.num_msg = num_msg;
        seen.style = msg[0]->msg_style;
        std::strncpy(seen.text, msg[0]->msg, kMaxText - 1);
        seen.text[kMaxText - 1] = '\0';
        seen.appdata = this;
        seen.response_place_clear = *resp == nullptr;
        int index = calls_++;
        if (index >= scripted_) {
            return PAM_CONV_ERR;
        }
        const Reply &reply = replies_[index];
        if (reply.entries == 0) {
            return reply.code;
        }
        auto *array = static_cast<pam_response *>(
            std::calloc(static_cast<size_t>(reply.entries), sizeof(pam_response)));
        if (array == nullptr) {
            return PAM_BUF_ERR;
        }
        for (int i = 0; i < reply.entries; ++i) {
            if (reply.answers[i] == nullptr) {
                continue;
            }
            array[i].resp = strdup(reply.answers[i]);
            if (array[i].resp == nullptr) {
                free_responses(array, i);
                return PAM_BUF_ERR;
            }
            if (i > 0 && extra_count_ < kMaxCalls * kMaxEntries) {
                extras_[extra_count_++] = array[i].resp;
            }
        }
        *resp = array;
        return reply.code;
    }

    Reply replies_[kMaxCalls];
    int scripted_ = 0;
    int calls_ = 0;
    Shown shown_[kMaxCalls] = {};
    char *extras_[kMaxCalls * kMaxEntries] = {};
    int extra_count_ = 0;
};

#endif
