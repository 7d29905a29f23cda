// Questions put to the administrator on a console: a prompt, one answer line
// read through AnswerReader, and for most questions a loop that asks again,
// after a refusal text, until a check accepts the answer. The wizard and the
// restore tool ask only through this, so both treat over-long answers, end
// of input and secret answers alike.
#ifndef OVIX_COMMON_DIALOGUE_H
#define OVIX_COMMON_DIALOGUE_H

#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "answerreader.h"

// The refusal of most questions.
#define MSG_WRONG_INPUT "Wrong Input"

// Takes an answer (true) or refuses it.
using AnswerCheck = std::function<bool(const std::string&)>;
// Takes an answer (nullopt) or gives the text that refuses it, for questions
// whose refusal depends on the answer.
using AnswerRefusal = std::function<std::optional<std::string>(const std::string&)>;

struct Question {
    std::vector<std::string> preamble;      // lines printed before every prompt
    std::string prompt;                     // printed without a line end
    std::string refusal = MSG_WRONG_INPUT;  // printed after a refused answer
    bool secret = false;                    // not echoed on a terminal
};

// What a dialogue does where its questions do not decide.
struct DialogueStyle {
    // Printed for an answer longer than the reader takes; unset: the
    // question's own refusal.
    std::optional<std::string> overLong;
    // A line end printed when input ends, so that whatever follows starts on
    // a line of its own.
    bool lineEndAtEnd = false;
};

class Dialogue {
public:
    // Reads answers from fd (which stays open) and prints to out.
    explicit Dialogue(int fd = STDIN_FILENO, std::ostream& out = std::cout,
                      DialogueStyle style = {});
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    // Prints prompt and reads one answer; a secret answer is not echoed on a
    // terminal. Answer (the line in answer), TooLong (nothing printed for
    // it: the caller decides) or End.
    AnswerReader::Result ask(const std::string& prompt, std::string& answer, bool secret = false);

    // Asks until accept takes an answer, which then goes to answer; an
    // over-long answer is refused without a look. False at the end of input,
    // answer untouched.
    bool askUntil(const Question& question, const AnswerCheck& accept, std::string& answer);
    // The same, with the refusal text given by the check.
    bool askUntil(const Question& question, const AnswerRefusal& refuse, std::string& answer);

private:
    void printLine(const std::string& line);

    AnswerReader reader_;
    int fd_;
    std::ostream& out_;
    DialogueStyle style_;
};

// Puts the terminal back as it was before a secret answer began, when one is
// being read. Async-signal-safe: for signal handlers that end the program in
// the middle of a secret question.
void restoreTerminalFromSignal();

#endif
