/*
 * Puts questions to the administrator and reads one answer line each, through the reader that
 * Dialogue holds. ask prints the prompt and reads one line, hiding a secret answer with EchoOff
 * for as long as the read lasts. askUntil repeats ask until the check takes an answer. EchoOff and
 * restoreTerminalFromSignal share the terminal state in file-level variables, so a signal handler
 * can put the terminal back in the middle of a secret question.
 */
#include "dialogue.h"

#include <signal.h>
#include <termios.h>

#include <utility>

namespace {

// The terminal as it was before a secret answer, for the signal handler too.
struct termios savedTerminal;
// -1 means no terminal state is held; the signal handler reads this value only, so it is a
// sig_atomic_t.
volatile sig_atomic_t savedTerminalFd = -1;

// Keeps an answer off the screen while it is typed on a terminal; the line
// end is still echoed. Nothing happens when fd is not a terminal.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        // When fd is not a terminal, tcgetattr fails and savedTerminalFd stays -1, so neither the
        // destructor nor the signal handler touches the terminal.
        if (::tcgetattr(fd, &savedTerminal) != 0) {
            return;
        }
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // The descriptor is set only once savedTerminal holds the old state, so a signal arriving
        // from here on restores that state.
        savedTerminalFd = fd;
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    ~EchoOff() {
        const int fd = savedTerminalFd;
        if (fd >= 0) {
            ::tcsetattr(fd, TCSANOW, &savedTerminal);
            // Back to -1, so a later signal restores nothing from a question that has already
            // ended.
            savedTerminalFd = -1;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

void restoreTerminalFromSignal() {
    const int fd = savedTerminalFd;
    if (fd >= 0) {
        ::tcsetattr(fd, TCSANOW, &savedTerminal);
    }
}

Dialogue::Dialogue(int fd, std::ostream& out, DialogueStyle style)
    : reader_(fd), fd_(fd), out_(out), style_(std::move(style)) {}

void Dialogue::printLine(const std::string& line) {
    out_ << line << '\n';
}

AnswerReader::Result Dialogue::ask(const std::string& prompt, std::string& answer, bool secret) {
    // The EchoOff lives until the function returns, so echo comes back after the read, whatever
    // its result.
    std::optional<EchoOff> quiet;
    if (secret) {
        quiet.emplace(fd_);  // before the prompt, so that nothing typed is echoed
    }
    out_ << prompt << std::flush;
    AnswerReader::Result result = reader_.next(answer);
    // At end of input the administrator typed no line end, so one is printed when the style asks
    // for it.
    if (result == AnswerReader::Result::End && style_.lineEndAtEnd) {
        out_ << std::endl;
    }
    return result;
}

bool Dialogue::askUntil(const Question& question, const AnswerCheck& accept, std::string& answer) {
    // The yes-or-no check becomes a refusal check that always gives the question's own refusal
    // text, so both overloads share one loop.
    AnswerRefusal refuse = [&](const std::string& given) -> std::optional<std::string> {
        if (accept(given)) {
            return std::nullopt;
        }
        return question.refusal;
    };
    return askUntil(question, refuse, answer);
}

bool Dialogue::askUntil(const Question& question, const AnswerRefusal& refuse,
                        std::string& answer) {
    for (;;) {
        // The preamble is printed again before each retry, not only before the first prompt.
        for (const std::string& line : question.preamble) {
            printLine(line);
        }
        std::string given;
        switch (ask(question.prompt, given, question.secret)) {
            case AnswerReader::Result::End:
                return false;
            case AnswerReader::Result::TooLong:
                // The over-long text is dropped unread; the style's text is used if set, else the
                // question's refusal.
                printLine(style_.overLong.value_or(question.refusal));
                break;
            case AnswerReader::Result::Answer:
                if (std::optional<std::string> refusal = refuse(given)) {
                    printLine(*refusal);
                    break;
                }
                // answer is written only when an answer is accepted; on End it keeps whatever the
                // caller had in it.
                answer = given;
                return true;
        }
    }
}
