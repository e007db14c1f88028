// A scripted conversation for the prompt and token tests: each call takes
// the next scripted reply and records the messages it was shown. It keeps
// everything in fixed arrays, so it allocates nothing of its own beyond
// the responses a real conversation would allocate, and can run while
// allocation failures are being injected.
#ifndef TESTS_UNIT_EXTENSIONS_CONVERSATION_H
#define TESTS_UNIT_EXTENSIONS_CONVERSATION_H

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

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
                for (int j = 0; j < i; ++j) {
                    std::free(array[j].resp);
                }
                std::free(array);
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
