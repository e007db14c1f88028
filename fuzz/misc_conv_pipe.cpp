// Fuzz target: misc_conv reading answers from a pipe on standard input.
// The input names the messages and the bytes that arrive on the pipe; a
// writer thread feeds them in pieces (so reads find the pipe empty midway,
// and a non-blocking descriptor must wait, not fail) and closes its end.
// Every answer must come back exactly as the line that carried it, or the
// conversation must fail where a plain model of the rules says: a line
// holding a zero byte, a line longer than the answer limit, input ending
// before the line does, a message style misc_conv does not know. Nothing
// past the last line read may be taken from the pipe.
//
// Input: byte 0 the message count (0 and more than the limit included),
// byte 1 the write piece size (0: all at once), byte 2 flags (bit 0 the
// descriptor is non-blocking, bits 2-4 where around the answer limit the
// first answer ends when bits 1 and 5-7 are all set: a run of bytes then
// starts it, rare because reading it costs a system call per byte), then one style byte per message, then the bytes of the pipe.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <security/pam_misc.h>

#include "answer_buffer.h"
#include "fuzz_support.h"

namespace {

constexpr int kMessageLimit = PAM_MAX_NUM_MSG;
// Styles the input chooses from: the two prompts, information (to
// standard output, which the harness sends to /dev/null) and one misc_conv
// must refuse. Error messages are left out: they go to the fuzzer's own
// standard error.
constexpr int kStyles[] = {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON, PAM_TEXT_INFO, 0x7f};

struct Case {
    std::vector<int> styles;
    int count = 0;  // what misc_conv is told, may differ from styles.size()
    size_t piece = 0;
    size_t run = 0;  // leading bytes written at once, however small the pieces
    bool non_blocking = false;
    std::string stream;
};

bool parse(const uint8_t *data, size_t size, Case &c)
{
    if (size < 3) {
        return false;
    }
    c.count = data[0] % (kMessageLimit + 4);
    c.piece = data[1];
    const uint8_t flags = data[2];
    c.non_blocking = (flags & 1) != 0;
    size_t at = 3;
    const auto styles = static_cast<size_t>(std::max(c.count, 0));
    if (size - at < styles) {
        return false;
    }
    for (size_t i = 0; i < styles; ++i) {
        c.styles.push_back(kStyles[data[at++] % (sizeof kStyles / sizeof kStyles[0])]);
    }
    if ((flags & 0xe2) == 0xe2) {
        // Ends 4 bytes short of the limit up to 3 bytes past it, with what
        // the input's own first line adds.
        c.run = answer_buffer::max_length - 4 + ((flags >> 2) & 7);
        c.stream.assign(c.run, 'a');
    }
    c.stream.append(reinterpret_cast<const char *>(data + at), size - at);
    return true;
}

// What misc_conv should do with this case, worked out on the string.
struct Expected {
    int result = PAM_SUCCESS;
    std::vector<std::string> answers;  // per message; empty for information
    size_t consumed = 0;               // bytes of the stream taken
};

Expected model(const Case &c)
{
    Expected e;
    if (c.count <= 0 || c.count > kMessageLimit) {
        e.result = PAM_CONV_ERR;
        return e;
    }
    size_t at = 0;
    for (int style : c.styles) {
        if (style == PAM_TEXT_INFO) {
            e.answers.emplace_back();
            continue;
        }
        if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) {
            e.result = PAM_CONV_ERR;
            break;
        }
        size_t end = c.stream.find('\n', at);
        if (end == std::string::npos) {
            e.consumed = c.stream.size();
            e.result = PAM_CONV_ERR;
            return e;
        }
        std::string line = c.stream.substr(at, end - at);
        at = end + 1;
        if (line.find('\0') != std::string::npos || line.size() > answer_buffer::max_length) {
            e.result = PAM_CONV_ERR;
            break;
        }
        e.answers.push_back(line);
    }
    e.consumed = at;
    return e;
}

void write_pieces(int fd, const Case &c)
{
    const std::string &stream = c.stream;
    size_t done = 0;
    while (done < stream.size()) {
        size_t piece = done < c.run ? c.run - done : c.piece;
        size_t want = piece == 0 ? stream.size() - done : std::min(piece, stream.size() - done);
        ssize_t n = write(fd, stream.data() + done, want);
        if (n < 0 && errno == EINTR) {
            continue;  // libFuzzer's timer signal
        }
        fuzzsup::check(n > 0, "cannot write the pipe");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string drain(int fd)
{
    // Blocking again, so the rest is read up to the writer's close.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string rest;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        fuzzsup::check(n >= 0, "cannot read the pipe");
        if (n == 0) {
            return rest;
        }
        rest.append(buffer, static_cast<size_t>(n));
    }
}

// Standard input from the pipe and standard output to /dev/null for one
// call, put back afterwards.
class redirected {
public:
    explicit redirected(int input)
        : saved_in_(dup(STDIN_FILENO)), saved_out_(dup(STDOUT_FILENO))
    {
        fuzzsup::check(saved_in_ >= 0 && saved_out_ >= 0, "cannot save the standard descriptors");
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        fuzzsup::check(null >= 0, "cannot open /dev/null");
        fuzzsup::check(dup2(input, STDIN_FILENO) == STDIN_FILENO &&
                           dup2(null, STDOUT_FILENO) == STDOUT_FILENO,
                       "cannot redirect the standard descriptors");
        close(null);
    }
    redirected(const redirected &) = delete;
    redirected &operator=(const redirected &) = delete;
    ~redirected()
    {
        std::fflush(stdout);
        dup2(saved_in_, STDIN_FILENO);
        dup2(saved_out_, STDOUT_FILENO);
        close(saved_in_);
        close(saved_out_);
    }

private:
    int saved_in_;
    int saved_out_;
};

void check_responses(const Case &c, const Expected &e, pam_response *resp)
{
    fuzzsup::check(resp != nullptr, "success without responses");
    for (size_t at = 0; at < c.styles.size(); ++at) {
        const pam_response &r = resp[at];
        fuzzsup::check(r.resp_retcode == 0, "a response with a return code");
        if (c.styles[at] == PAM_TEXT_INFO) {
            fuzzsup::check(r.resp == nullptr, "an answer to information");
            continue;
        }
        fuzzsup::check(r.resp != nullptr, "a prompt without its answer");
        // The copy is terminated right after the line's bytes.
        fuzzsup::check(std::string(r.resp) == e.answers[at], "an answer changed on the way");
        std::free(r.resp);
    }
    std::free(resp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Case c;
    if (!parse(data, size, c)) {
        return 0;
    }
    const Expected expected = model(c);

    std::vector<pam_message> messages(c.styles.size());
    std::vector<const pam_message *> pointers;
    for (size_t i = 0; i < c.styles.size(); ++i) {
        messages[i].msg_style = c.styles[i];
        messages[i].msg = "answer: ";
        pointers.push_back(&messages[i]);
    }

    int fds[2];
    fuzzsup::check(pipe2(fds, O_CLOEXEC) == 0, "cannot make a pipe");
    if (c.non_blocking) {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    std::thread writer(write_pieces, fds[1], std::cref(c));

    pam_response *resp = nullptr;
    int result;
    {
        redirected standard(fds[0]);
        result = misc_conv(c.count, pointers.empty() ? nullptr : pointers.data(), &resp, nullptr);
    }
    const std::string rest = drain(fds[0]);
    writer.join();
    close(fds[0]);

    fuzzsup::check(result == expected.result, "result differs from the model");
    fuzzsup::check(rest == c.stream.substr(expected.consumed), "took more or less than its lines");
    if (result != PAM_SUCCESS) {
        fuzzsup::check(resp == nullptr, "responses left after a failure");
        return 0;
    }
    check_responses(c, expected, resp);
    return 0;
}
