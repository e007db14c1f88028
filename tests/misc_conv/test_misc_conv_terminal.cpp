// misc_conv driven through real pseudo-terminals (and, without a terminal,
// through standard input): what the screen shows, what the answers are,
// and the terminal's settings afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "conv_session.h"
#include "run_process.h"

#ifdef PAM_TEST_SANITIZED
constexpr bool PAM_TEST_SANITIZED_BUILD = true;
#else
constexpr bool PAM_TEST_SANITIZED_BUILD = false;
#endif

namespace {

constexpr int conv_err = 19;  // PAM_CONV_ERR

// A step of the user: wait until the screen shows `await`, then type `keys`.
struct step {
    std::string await;
    std::string keys;
};

struct conversation_case {
    const char *name;
    conv_session::input source;
    std::vector<std::string> messages;  // "STYLE:TEXT"
    std::vector<step> steps;
    int result;
    std::vector<std::string> answers;  // expected on success; "(null)" for none
    std::string out;                   // standard output, exactly
    std::string err;                   // standard error, exactly
    std::vector<std::string> hidden;   // never on the screen
    std::vector<std::string> shown;    // on the screen
};

// The kernel keeps 4095 bytes of a line in canonical mode and drops the
// rest: 4094 is the longest answer that surely was not cut.
const std::string longest_answer = "S3CR3T" + std::string(4094 - 6, 'x');
const std::string maybe_cut_answer = longest_answer + "x";
const std::string long_answer = "S3CR3T" + std::string(9000, 'x') + "end";

const conversation_case cases[] = {
    {"EchoOffAnswerNeverShownButItsLineEnds", conv_session::input::terminal, {"1:Password: "},
     {{"Password: ", "S3CR3T-typed\r"}}, 0, {"S3CR3T-typed"}, "", "", {"S3CR3T"},
     {"Password: \r\n"}},
    {"EchoOnAnswerShown", conv_session::input::terminal, {"2:Login: "},
     {{"Login: ", "alice\r"}}, 0, {"alice"}, "", "", {}, {"Login: alice"}},
    {"ErrorGoesToStandardError", conv_session::input::terminal, {"3:no such user"}, {}, 0,
     {"(null)"}, "", "no such user\n", {"no such user"}, {}},
    {"InfoGoesToStandardOutput", conv_session::input::terminal, {"4:last login today"}, {}, 0,
     {"(null)"}, "last login today\n", "", {"last login today"}, {}},
    {"EveryStyleInOrder", conv_session::input::terminal,
     {"4:welcome", "2:Login: ", "3:careful", "1:Password: "},
     {{"Login: ", "bob\r"}, {"Password: ", "S3CR3T-bob\r"}}, 0,
     {"(null)", "bob", "(null)", "S3CR3T-bob"}, "welcome\n", "careful\n", {"S3CR3T"},
     {"Login: bob"}},
    {"UnknownStyleRefused", conv_session::input::terminal, {"9:what is this"}, {}, conv_err,
     {}, "", "", {}, {}},
    {"UnknownStyleAfterAnAnswerDropsIt", conv_session::input::terminal,
     {"1:Password: ", "7:odd"}, {{"Password: ", "S3CR3T-dropped\r"}}, conv_err, {}, "", "",
     {"S3CR3T"}, {}},
    {"EndOfInputBeforeSecondAnswer", conv_session::input::terminal,
     {"1:Password: ", "1:Again: "},
     {{"Password: ", "S3CR3T-first\r"}, {"Again: ", "\x04"}}, conv_err, {}, "", "",
     {"S3CR3T"}, {}},
    // End of file mid-line hands over the part typed; a second one ends
    // input before the line did.
    {"EndOfInputMidLineRefused", conv_session::input::terminal, {"1:Password: "},
     {{"Password: ", "S3CR3T-half\x04\x04"}}, conv_err, {}, "", "", {"S3CR3T"}, {}},
    {"EndOfFileMidLineThenEnterAnswers", conv_session::input::terminal, {"2:Name: "},
     {{"Name: ", "ali\x04" "ce\r"}}, 0, {"alice"}, "", "", {}, {}},
    {"EraseAndKillEditTheLine", conv_session::input::terminal, {"2:Name: "},
     {{"Name: ", "junk\x15" "alx\x7f" "ice\r"}}, 0, {"alice"}, "", "", {}, {}},
    {"EraseRemovesAWholeCharacter", conv_session::input::terminal, {"1:Password: "},
     {{"Password: ", "S3CR3T-\xc3\xa9\x7f" "e\r"}}, 0, {"S3CR3T-e"}, "", "", {"S3CR3T"}, {}},
    // The kernel's own editing, which a reader in raw mode had to imitate:
    // word erase, literal next (here a literal kill character), reprint.
    {"WordEraseTakesTheLastWord", conv_session::input::terminal, {"2:Name: "},
     {{"Name: ", "alice smith\x17jones\r"}}, 0, {"alice jones"}, "", "", {}, {}},
    {"LiteralNextKeepsAnEditingCharacter", conv_session::input::terminal, {"1:Password: "},
     {{"Password: ", "S3CR3T\x16\x15kept\r"}}, 0, {"S3CR3T\x15kept"}, "", "", {"S3CR3T"}, {}},
    {"ReprintShowsTheLineAgain", conv_session::input::terminal, {"2:Name: "},
     {{"Name: ", "ali\x12"}, {"\r\nali", "ce\r"}}, 0, {"alice"}, "", "", {}, {"ali^R"}},
    {"LongestWholeLineAnswered", conv_session::input::terminal, {"1:Token: "},
     {{"Token: ", longest_answer + "\r"}}, 0, {longest_answer}, "", "", {"S3CR3T", "xxxxxxxx"}, {}},
    {"LineTheKernelMayHaveCutRefused", conv_session::input::terminal, {"1:Token: "},
     {{"Token: ", maybe_cut_answer + "\r"}}, conv_err, {}, "", "", {"S3CR3T", "xxxxxxxx"}, {}},
    {"LongAnswerRefusedNeverCut", conv_session::input::terminal, {"1:Token: ", "2:Next: "},
     {{"Token: ", long_answer + "\r"}}, conv_err, {}, "", "", {"S3CR3T", "xxxxxxxx", "Next: "}, {}},
    {"ZeroByteAnswerRefused", conv_session::input::terminal, {"1:Password: "},
     {{"Password: ", std::string("S3CR3T\0cut", 10) + "\r"}}, conv_err, {}, "", "",
     {"S3CR3T"}, {}},
    {"RedirectedInputReadWhileTerminalAttached", conv_session::input::redirected,
     {"1:Password: ", "2:Name: "}, {{"", "S3CR3T-piped\ncarol\nleft for later\n"}}, 0,
     {"S3CR3T-piped", "carol"}, "Password: Name: ", "", {"S3CR3T"}, {}},
    {"NoTerminalReadsStandardInput", conv_session::input::pipe,
     {"1:Password: ", "2:Name: "}, {{"", "S3CR3T-piped\ncarol\nleft for later\n"}}, 0,
     {"S3CR3T-piped", "carol"}, "Password: Name: ", "", {}, {}},
    {"NoTerminalUnfinishedLineRefused", conv_session::input::pipe, {"1:Password: "},
     {{"", "S3CR3T-unterminated"}}, conv_err, {}, "Password: ", "", {}, {}},
    {"NoTerminalReadErrorRefused", conv_session::input::unreadable, {"1:Password: "}, {},
     conv_err, {}, "Password: ", "", {}, {}},
    {"NoTerminalOverlongLineRefused", conv_session::input::pipe, {"1:Password: "},
     {{"", "S3CR3T" + std::string(70000, 'y') + "\n"}}, conv_err, {}, "Password: ", "", {}, {}},
};

void PrintTo(const conversation_case &c, std::ostream *os)
{
    *os << c.name;
}

class TerminalConversation : public testing::TestWithParam<conversation_case> {};

TEST_P(TerminalConversation, ScreenAnswersAndSettings)
{
    const conversation_case &c = GetParam();
    conv_session session(c.source, c.messages, "S3CR3T");
    ASSERT_TRUE(session.started());
    for (const step &s : c.steps) {
        if (!s.await.empty()) {
            ASSERT_TRUE(session.wait_for_screen(s.await)) << "screen: " << session.screen();
        }
        session.type(s.keys);
    }
    if (c.source == conv_session::input::pipe || c.source == conv_session::input::redirected) {
        session.close_input();
    }
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.reported("from").rfind(PAM_MISC_BUILD_DIR, 0), 0u)
        << "misc_conv came from " << session.reported("from");
    ASSERT_EQ(session.reported("result"), std::to_string(c.result)) << session.report();
    if (c.result == 0) {
        for (size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(session.answer(static_cast<int>(i)), c.answers[i]) << "answer " << i;
        }
    } else {
        EXPECT_EQ(session.reported("null-array"), "null-array") << session.report();
    }
    EXPECT_EQ(session.out(), c.out);
    EXPECT_EQ(session.err(), c.err);
    for (const std::string &text : c.hidden) {
        EXPECT_EQ(session.screen().find(text), std::string::npos) << text << " on the screen";
    }
    for (const std::string &text : c.shown) {
        EXPECT_NE(session.screen().find(text), std::string::npos) << session.screen();
    }
    if (c.source == conv_session::input::terminal || c.source == conv_session::input::redirected) {
        EXPECT_EQ(session.reported("restored"), "1");
    }
    // Every block that held an answer was wiped before it was freed, and
    // nothing but the answers handed over stays allocated.
    std::string unwiped = session.reported("unwiped-frees");
    if (unwiped != "skipped") {
        EXPECT_EQ(unwiped, "0");
        EXPECT_EQ(session.reported("leaked"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStyleAndFailure, TerminalConversation, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<conversation_case> &param) {
                             return std::string(param.param.name);
                         });

// Memory running out at each allocation of misc_conv in turn, on a
// terminal (where the long answer makes the buffer grow) and without one:
// PAM_BUF_ERR, no answers handed out, nothing kept, every answer wiped.
TEST(TerminalConversationMemory, EveryFailedAllocationGivesBufErrAndReleasesAll)
{
    if (PAM_TEST_SANITIZED_BUILD) {
        GTEST_SKIP() << "the allocator double does not mix with the sanitizers";
    }
    for (conv_session::input source : {conv_session::input::terminal, conv_session::input::pipe}) {
        bool terminal = source == conv_session::input::terminal;
        const std::string first = "S3CR3T-one";
        const std::string second = "S3CR3T-" + std::string(300, 't');
        long n = 1;
        for (; n < 100; ++n) {
            SCOPED_TRACE((terminal ? "terminal, allocation " : "pipe, allocation ") + std::to_string(n));
            conv_session session(source, {"1:First: ", "4:between", "1:Second: "}, "S3CR3T", false, n);
            ASSERT_TRUE(session.started());
            if (terminal) {
                // A failure may end the conversation before either prompt.
                if (session.wait_for_screen_or_report("First: ", "result")) {
                    session.type(first + "\r");
                    if (session.wait_for_screen_or_report("Second: ", "result")) {
                        session.type(second + "\r");
                    }
                }
            } else {
                session.type(first + "\n" + second + "\n");
                session.close_input();
            }
            ASSERT_TRUE(session.finish()) << session.report();
            ASSERT_EQ(session.reported("unwiped-frees"), "0");
            EXPECT_EQ(session.reported("leaked"), "0");
            if (session.reported("injected") == "0") {
                EXPECT_EQ(session.reported("result"), "0");
                EXPECT_EQ(session.answer(2), second);
                break;
            }
            ASSERT_EQ(session.reported("result"), "5") << session.report();  // PAM_BUF_ERR
            EXPECT_EQ(session.reported("null-array"), "null-array");
        }
        EXPECT_GT(n, 3) << "fewer allocations than an array and two answers";
    }
}

bool echo_and_editing_on(const termios &t)
{
    return (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
}

TEST(TerminalConversationSignals, InterruptWhileReadingEndsWithTerminalRestored)
{
    if (proc::emulated()) {
        // Seen under qemu-user on a loaded machine: the terminal's interrupt
        // never reached the emulated reader, and the test hung until its
        // bound. The native stages run it.
        GTEST_SKIP() << "under qemu-user a terminal's signal may not reach the reader";
    }
    conv_session session(conv_session::input::terminal, {"1:Password: "});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    EXPECT_FALSE(echo_and_editing_on(session.settings())) << "echo was not off while reading";
    session.type("S3CR3T-half");
    session.type("\x03");  // the terminal's interrupt character
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.end_signal(), SIGINT) << session.report();
    EXPECT_TRUE(echo_and_editing_on(session.settings()));
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
}

TEST(TerminalConversationSignals, StopRestoresTerminalAndContinueQuietsItAgain)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "under qemu-user a forked child does not run";
    }
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", true);
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    // Nothing typed before the stop: the terminal itself throws away
    // unread input when its suspend character is typed.
    session.type("\x1a");  // the terminal's suspend character
    ASSERT_EQ(session.wait_for_report("stopped"), "stopped") << session.report();
    EXPECT_TRUE(echo_and_editing_on(session.settings())) << "stopped with echo off";

    session.signal_worker(SIGCONT);
    // Bounded wait for the worker to take the terminal again.
    for (int i = 0; i < 2000 && echo_and_editing_on(session.settings()); ++i) {
        usleep(10 * 1000);
    }
    ASSERT_FALSE(echo_and_editing_on(session.settings())) << "echo not off again after SIGCONT";
    session.type("S3CR3T-resumed\r");
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-resumed");
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
    EXPECT_EQ(session.screen().find("resumed"), std::string::npos);
    EXPECT_EQ(session.reported("restored"), "1");
}

}  // namespace

namespace {

// The terminal's mode while a prompt waits, as another process sees it:
// the kernel's line editing always, the kernel's echo only for a visible
// answer, and a terminal that does not give the answer left as it was.
struct waiting_mode_case {
    const char *name;
    conv_session::input source;
    std::string message;
    bool echo;
};

const waiting_mode_case waiting_modes[] = {
    {"HiddenPromptEchoOff", conv_session::input::terminal, "1:Password: ", false},
    {"VisiblePromptEchoOn", conv_session::input::terminal, "2:login: ", true},
    {"RedirectedInputLeavesTerminalAlone", conv_session::input::redirected, "1:Password: ", true},
};

void PrintTo(const waiting_mode_case &c, std::ostream *os)
{
    *os << c.name;
}

class TerminalModeWhileWaiting : public testing::TestWithParam<waiting_mode_case> {};

TEST_P(TerminalModeWhileWaiting, EchoAsPromptNeedsAndLineEditingOn)
{
    const waiting_mode_case &c = GetParam();
    std::string prompt = c.message.substr(2);
    conv_session session(c.source, {c.message});
    ASSERT_TRUE(session.started());
    if (c.source == conv_session::input::redirected) {
        // The prompt goes to standard output, the answer is awaited on the pipe.
        ASSERT_TRUE(session.wait_for_output(prompt)) << session.out();
    } else {
        ASSERT_TRUE(session.wait_for_screen(prompt)) << session.screen();
    }
    termios waiting = session.settings();
    EXPECT_EQ((waiting.c_lflag & ECHO) != 0, c.echo);
    EXPECT_NE(waiting.c_lflag & ICANON, 0u);
    EXPECT_NE(waiting.c_lflag & IEXTEN, 0u);
    if (c.source == conv_session::input::redirected) {
        // Typed on the terminal: not an answer, since the answer comes from standard input.
        session.type_on_terminal("from-the-terminal\r");
        session.type("from-the-pipe\n");
    } else {
        session.type("typed\r");
    }
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0),
              c.source == conv_session::input::redirected ? "from-the-pipe" : "typed");
    EXPECT_EQ(session.reported("restored"), "1");
}

INSTANTIATE_TEST_SUITE_P(EachPromptStyle, TerminalModeWhileWaiting, testing::ValuesIn(waiting_modes),
                         [](const testing::TestParamInfo<waiting_mode_case> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace

namespace {

std::string hex_of(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

bool echo_off(const conv_session &session)
{
    return (session.settings().c_lflag & ECHO) == 0;
}

// Bounded wait until the terminal's echo is off (the answer's mode taken).
bool wait_echo_off(const conv_session &session)
{
    for (int i = 0; i < 2000 && !echo_off(session); ++i) {
        usleep(10 * 1000);
    }
    return echo_off(session);
}

// Regression: two threads in misc_conv at once each saved the other's
// settings and dispositions, and the last to finish restored the wrong
// ones: echo stayed off and the watched signals stayed caught.
TEST(ThreadedConversation, TwoThreadsAtOnceNoLongerLeaveEchoOffAndSignalsCaught)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "under qemu-user a program's first thread creation hangs";
    }
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                         {"--threads", "2"});
    ASSERT_TRUE(session.wait_for_screen("Password: ")) << session.screen();
    session.type("S3CR3T-one\r");
    ASSERT_TRUE(session.wait_for_screen("Password: ")) << session.screen();
    session.type("S3CR3T-two\r");
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.exit_status(), 0) << session.err();
    EXPECT_EQ(session.err(), "");  // also where ThreadSanitizer reports
    EXPECT_EQ(session.all_reported("thread-result"), (std::vector<std::string>{"0", "0"}));
    std::vector<std::string> answers = session.all_reported("thread-answer");
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{hex_of("S3CR3T-one"), hex_of("S3CR3T-two")}));
    EXPECT_EQ(session.reported("restored"), "1");
    EXPECT_EQ(session.reported("dispositions-kept"), "1");
    EXPECT_TRUE(echo_and_editing_on(session.settings()));
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
}

// Regression: with the answer read in a worker thread and the main thread
// waiting, a signal sent to the process was noted on the main thread and
// never acted on. Now it has its effect, terminal restored first: the
// default one ends the process, the program's own handler runs and the
// conversation goes on.
TEST(ThreadedConversation, SignalNotedOnAnotherThreadNoLongerIgnored)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "under qemu-user a program's first thread creation hangs";
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        {
            conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                                 {"--threads", "1"});
            ASSERT_TRUE(session.wait_for_screen("Password: "));
            session.type("S3CR3T-half");
            session.signal_worker(sig);
            ASSERT_TRUE(session.finish()) << session.report();
            EXPECT_EQ(session.end_signal(), sig) << session.report();
            EXPECT_TRUE(echo_and_editing_on(session.settings()));
            EXPECT_EQ(session.err(), "");
        }
        {
            conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                                 {"--threads", "1", "--own-handler", std::to_string(sig)});
            ASSERT_TRUE(session.wait_for_screen("Password: "));
            session.signal_worker(sig);
            EXPECT_EQ(session.wait_for_report("handled"), std::to_string(sig)) << session.report();
            ASSERT_TRUE(wait_echo_off(session)) << "the answer's mode not taken again";
            session.type("S3CR3T-after\r");
            ASSERT_TRUE(session.finish()) << session.report();
            EXPECT_EQ(session.exit_status(), 0) << session.err();
            EXPECT_EQ(session.err(), "");
            EXPECT_EQ(session.all_reported("thread-result"), std::vector<std::string>{"0"});
            EXPECT_EQ(session.reported("thread-answer"), hex_of("S3CR3T-after"));
            EXPECT_EQ(session.reported("restored"), "1");
            EXPECT_EQ(session.reported("dispositions-kept"), "1");
        }
    }
}

// Regression: with no terminal and a non-blocking standard input, the read
// was retried at once on "try again", burning the processor while the
// answer was awaited. A cost check, not a timing: the process's own
// processor time during a one-second wait, with a very loose bound.
TEST(PlainInputCost, NonBlockingInputNoLongerBurnsProcessorWhileWaiting)
{
    conv_session session(conv_session::input::pipe, {"1:Password: "}, "", false, 0,
                         {"--nonblocking"});
    ASSERT_TRUE(session.wait_for_output("Password: "));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    session.type("S3CR3T-late\n");
    session.close_input();
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-late");
    EXPECT_LT(std::stol(session.reported("cpu-us")), 200 * 1000) << "processor time spent waiting";
}

}  // namespace

namespace {

// Regression: after a program put the terminal in raw mode (cfmakeraw, as
// full-screen programs and screen lockers do) or only turned carriage-return
// mapping off (curses' nonl()), Enter never ended the answer and Ctrl-C did
// nothing. The answer's mode now has the terminal's usual line handling,
// and the program's own mode comes back exactly, field by field.
class ProgramTerminalMode : public testing::TestWithParam<const char *> {};

TEST_P(ProgramTerminalMode, EnterEndsTheAnswerAndTheProgramsModeComesBack)
{
    conv_session session(conv_session::input::terminal, {"1:Password: ", "2:Name: "}, "", false,
                         0, {GetParam()});
    ASSERT_TRUE(session.wait_for_screen("Password: ")) << session.screen();
    termios waiting = session.settings();
    EXPECT_NE(waiting.c_lflag & ICANON, 0u);
    EXPECT_NE(waiting.c_lflag & ISIG, 0u);
    EXPECT_NE(waiting.c_iflag & ICRNL, 0u);
    EXPECT_EQ(waiting.c_lflag & ECHO, 0u);
    session.type("S3CR3T-typed\r");
    ASSERT_TRUE(session.wait_for_screen("Name: ")) << session.screen();
    session.type("alice\r");
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-typed");
    EXPECT_EQ(session.answer(1), "alice");
    EXPECT_NE(session.screen().find("Name: alice"), std::string::npos) << session.screen();
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
    EXPECT_EQ(session.reported("restored"), "1");
}

INSTANTIATE_TEST_SUITE_P(RawAndNoReturnMapping, ProgramTerminalMode,
                         testing::Values("--raw", "--nonl"),
                         [](const testing::TestParamInfo<const char *> &param) {
                             return std::string(param.param + 2);
                         });

TEST(ProgramTerminalModeSignals, InterruptKeyActsAfterRawModeAndRawModeComesBack)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "under qemu-user a terminal's signal may not reach the reader";
    }
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0, {"--raw"});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    session.type("S3CR3T-half\x03");
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.end_signal(), SIGINT) << session.report();
    // The program's raw mode again, not the answer's.
    EXPECT_EQ(session.settings().c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
}

// Regression: only five signals were watched; SIGALRM from the program's
// own alarm, SIGUSR1 and the like ended the process at a hidden prompt
// with echo left off. Each signal that would end the process gets the
// terminal back first; a program's handler still gets it and the prompt
// goes on; an ignored one stays ignored.
struct ending_signal_case {
    const char *name;
    int signal;
};

const ending_signal_case ending_signals[] = {
    {"Alarm", SIGALRM},       {"User1", SIGUSR1},      {"User2", SIGUSR2},
    {"BrokenPipe", SIGPIPE},  {"CpuLimit", SIGXCPU},   {"Profiling", SIGPROF},
    {"Terminate", SIGTERM},
};

void PrintTo(const ending_signal_case &c, std::ostream *os)
{
    *os << c.name;
}

class EndingSignal : public testing::TestWithParam<ending_signal_case> {};

TEST_P(EndingSignal, DefaultActionEndsWithTerminalRestored)
{
    int sig = GetParam().signal;
    conv_session session(conv_session::input::terminal, {"1:Password: "});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    session.type("S3CR3T-half");
    session.signal_worker(sig);
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.end_signal(), sig) << session.report();
    EXPECT_TRUE(echo_and_editing_on(session.settings())) << "ended with echo off";
    EXPECT_EQ(session.screen().find("S3CR3T"), std::string::npos);
}

TEST_P(EndingSignal, ProgramsHandlerRunsAndThePromptGoesOn)
{
    int sig = GetParam().signal;
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                         {"--own-handler", std::to_string(sig)});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    session.signal_worker(sig);
    EXPECT_EQ(session.wait_for_report("handled"), std::to_string(sig)) << session.report();
    ASSERT_TRUE(wait_echo_off(session)) << "the answer's mode not taken again";
    session.type("S3CR3T-after\r");
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-after");
    EXPECT_EQ(session.reported("restored"), "1");
    EXPECT_EQ(session.reported("dispositions-kept"), "1");
}

TEST_P(EndingSignal, IgnoredStaysIgnored)
{
    int sig = GetParam().signal;
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                         {"--ignore", std::to_string(sig)});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    session.signal_worker(sig);
    session.type("S3CR3T-kept\r");
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.end_signal(), 0);
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-kept");
    EXPECT_EQ(session.reported("dispositions-kept"), "1");
}

INSTANTIATE_TEST_SUITE_P(EachKind, EndingSignal, testing::ValuesIn(ending_signals),
                         [](const testing::TestParamInfo<ending_signal_case> &param) {
                             return std::string(param.param.name);
                         });

// The first real-time signal and one near the last (valgrind, which runs
// this test program in one stage, keeps the very last for itself; qemu-user,
// which runs the Android build's, cannot deliver the high ones at all).
TEST(EndingSignalRealTime, RealTimeSignalsEndWithTerminalRestored)
{
    std::vector<int> signals{SIGRTMIN};
    if (!proc::emulated()) {
        signals.push_back(SIGRTMAX - 1);
    }
    for (int sig : signals) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        conv_session session(conv_session::input::terminal, {"1:Password: "});
        ASSERT_TRUE(session.wait_for_screen("Password: "));
        session.signal_worker(sig);
        ASSERT_TRUE(session.finish()) << session.report();
        EXPECT_EQ(session.end_signal(), sig) << session.report();
        EXPECT_TRUE(echo_and_editing_on(session.settings())) << "ended with echo off";
    }
}

// Regression: a program that closed its descriptors between two prompts
// and opened a pipe of its own had that pipe taken for the conversation's
// wake-up pipe: its data swallowed, and the next prompt never shown.
TEST(ReusedDescriptors, ProgramsOwnPipeOnTheOldNumbersIsLeftAlone)
{
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                         {"--reuse-descriptors"});
    ASSERT_TRUE(session.wait_for_screen("Password: "));
    session.type("S3CR3T-one\r");
    ASSERT_TRUE(session.wait_for_screen("Password: ")) << "second prompt never shown";
    session.type("S3CR3T-two\r");
    ASSERT_TRUE(session.finish()) << session.report();
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-two");
    EXPECT_EQ(session.reported("own-pipe"), hex_of("program-data"));
    EXPECT_EQ(session.reported("restored"), "1");
}

// A caller (a module sending texts) that passes no response pointer: texts
// only are shown and succeed; a prompt among them is refused before
// anything is shown.
struct no_response_case {
    const char *name;
    std::vector<std::string> messages;
    int result;
    std::string out;
    std::string err;
};

const no_response_case no_response_cases[] = {
    {"TextsShown", {"4:last login today", "3:careful", "4:bye"}, 0, "last login today\nbye\n",
     "careful\n"},
    {"PromptRefusedFirst", {"4:welcome", "1:Password: "}, conv_err, "", ""},
    {"UnknownStyleRefusedFirst", {"4:welcome", "9:odd"}, conv_err, "", ""},
};

void PrintTo(const no_response_case &c, std::ostream *os)
{
    *os << c.name;
}

class NoResponsePointer : public testing::TestWithParam<no_response_case> {};

TEST_P(NoResponsePointer, TextsOnlyAreShown)
{
    const no_response_case &c = GetParam();
    conv_session session(conv_session::input::terminal, c.messages, "", false, 0, {"--no-resp"});
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.reported("result"), std::to_string(c.result)) << session.report();
    EXPECT_EQ(session.out(), c.out);
    EXPECT_EQ(session.err(), c.err);
    EXPECT_EQ(session.screen().find("Password"), std::string::npos);
    EXPECT_EQ(session.reported("restored"), "1");
}

INSTANTIATE_TEST_SUITE_P(TextsAndPrompts, NoResponsePointer, testing::ValuesIn(no_response_cases),
                         [](const testing::TestParamInfo<no_response_case> &param) {
                             return std::string(param.param.name);
                         });

// Regression: a thread cancelled while its prompt waited kept the
// process's turn (every later prompt hung), left echo off and the signals
// caught. Now the cancelled reader gives all three back.
TEST(ThreadedConversation, CancelledReaderGivesBackTheTurnTheTerminalAndTheSignals)
{
    if (proc::emulated()) {
        GTEST_SKIP() << "Android has no thread cancellation, and under qemu-user a program's "
                        "first thread creation hangs";
    }
    conv_session session(conv_session::input::terminal, {"1:Password: "}, "", false, 0,
                         {"--cancel"});
    ASSERT_TRUE(session.wait_for_screen("Password: ")) << session.screen();
    ASSERT_EQ(session.wait_for_report("cancelled"), "1") << session.report() << session.err();
    EXPECT_EQ(session.reported("cancel-restored"), "1");
    EXPECT_EQ(session.reported("cancel-dispositions-kept"), "1");
    ASSERT_TRUE(session.wait_for_screen("Password: "))
        << "the turn was kept: " << session.screen() << session.err();
    session.type("S3CR3T-after\r");
    ASSERT_TRUE(session.finish()) << session.report();
    EXPECT_EQ(session.exit_status(), 0) << session.err();
    EXPECT_EQ(session.err(), "");  // also where ThreadSanitizer reports
    ASSERT_EQ(session.reported("result"), "0") << session.report();
    EXPECT_EQ(session.answer(0), "S3CR3T-after");
    EXPECT_EQ(session.reported("restored"), "1");
}

}  // namespace
