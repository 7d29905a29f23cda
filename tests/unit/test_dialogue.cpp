// Answers from the administrator: the line reader and the questions asked
// until an answer is accepted, fed through a pipe.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "answerreader.h"
#include "dialogue.h"
#include "pipeinput.h"

namespace {

using Read = std::pair<AnswerReader::Result, std::string>;
// Short names for the three results AnswerReader::next can give.
constexpr AnswerReader::Result kAnswer = AnswerReader::Result::Answer;
constexpr AnswerReader::Result kTooLong = AnswerReader::Result::TooLong;
constexpr AnswerReader::Result kEnd = AnswerReader::Result::End;

// Everything a reader makes of input, up to the end.
std::vector<Read> readAll(const std::string& input) {
    // Input goes through a real pipe, so the reader is exercised on a descriptor rather than on a
    // stream.
    UniqueFd fd = pipeHolding(input);
    AnswerReader reader(fd.get());
    std::vector<Read> reads;
    std::string answer;
    AnswerReader::Result result;
    // Records every result, the final End included, together with the answer as next left it; the
    // cap of 100 reads stops the loop if End never came. The expected cases show the answer
    // emptied on TooLong and End.
    do {
        result = reader.next(answer);
        reads.emplace_back(result, answer);
    } while (result != kEnd && reads.size() < 100);
    return reads;
}

// The wizard's way: an over-long answer gets the question's refusal and
// nothing is printed at the end of input. The restore tool's way: an
// over-long answer is "Wrong Input" and the end of input ends the line.
DialogueStyle wizardStyle() {
    return {};
}
DialogueStyle restoreStyle() {
    DialogueStyle style;
    style.overLong = MSG_WRONG_INPUT;
    style.lineEndAtEnd = true;
    return style;
}

// The lines printed before the prompt, the prompt itself, and the refusal text; kAsked is what one
// asking of it prints.
const Question kChoice = {{"1 or 2"}, "Choice: ", "No such choice"};
const std::string kAsked = "1 or 2\nChoice: ";

bool isChoice(const std::string& answer) {
    return answer == "1" || answer == "2";
}

}  // namespace

TEST(AnswerReader, LinesUpToTheLimit) {
    const std::string longest(kMaxAnswerLength, 'a');
    const std::string tooLong(kMaxAnswerLength + 1, 'b');
    const std::string huge(20000, 'c');
    // A carriage return stays part of the answer; kMaxAnswerLength characters are accepted with or
    // without a line feed, while one more gives TooLong and the rest of that line is skipped, so
    // each 20000-character line yields a single TooLong and the next line reads normally.
    const std::vector<std::pair<std::string, std::vector<Read>>> cases = {
        {"", {{kEnd, ""}}},
        {"yes\nno\n", {{kAnswer, "yes"}, {kAnswer, "no"}, {kEnd, ""}}},
        {"\n\n", {{kAnswer, ""}, {kAnswer, ""}, {kEnd, ""}}},
        {"last", {{kAnswer, "last"}, {kEnd, ""}}},
        {"a\r\n", {{kAnswer, "a\r"}, {kEnd, ""}}},
        {longest + "\n", {{kAnswer, longest}, {kEnd, ""}}},
        {longest, {{kAnswer, longest}, {kEnd, ""}}},
        {tooLong + "\nnext\n", {{kTooLong, ""}, {kAnswer, "next"}, {kEnd, ""}}},
        {huge + "\n" + huge + "\n1\n",
         {{kTooLong, ""}, {kTooLong, ""}, {kAnswer, "1"}, {kEnd, ""}}},
        {tooLong, {{kTooLong, ""}, {kEnd, ""}}},
    };
    for (const auto& [input, expected] : cases) {
        // Only the first 40 characters name a failing case, which keeps messages short for the
        // long inputs.
        EXPECT_EQ(readAll(input), expected) << input.substr(0, 40);
    }
}

TEST(Dialogue, AsksUntilAnAnswerIsAccepted) {
    const std::string tooLong(kMaxAnswerLength + 1, '1');
    const std::string longest(kMaxAnswerLength, '1');
    struct Case {
        const char* name;
        std::string input;
        DialogueStyle style;
        bool accepted;
        std::string answer;  // "before" when none was taken
        std::string printed;
        bool secret = false;
    };
    // Every refusal is followed by the question again; at exactly kMaxAnswerLength the answer
    // reaches isChoice and gets the question's refusal, not Wrong Input.
    const Case cases[] = {
        {"at once", "2\n", wizardStyle(), true, "2", kAsked},
        {"last line without a line feed", "1", wizardStyle(), true, "1", kAsked},
        {"secret answer from a pipe", "1\n", wizardStyle(), true, "1", kAsked, true},
        {"refused twice", "3\n\n1\n", wizardStyle(), true, "1",
         kAsked + "No such choice\n" + kAsked + "No such choice\n" + kAsked},
        {"over-long: the question's refusal", tooLong + "\n2\n", wizardStyle(), true, "2",
         kAsked + "No such choice\n" + kAsked},
        {"over-long: the dialogue's text", tooLong + "\n2\n", restoreStyle(), true, "2",
         kAsked + "Wrong Input\n" + kAsked},
        {"the longest answer is judged", longest + "\n2\n", restoreStyle(), true, "2",
         kAsked + "No such choice\n" + kAsked},
        {"end of input", "", wizardStyle(), false, "before", kAsked},
        {"end of input ends the line", "", restoreStyle(), false, "before", kAsked + "\n"},
        {"end after a refusal", "3\n", wizardStyle(), false, "before",
         kAsked + "No such choice\n" + kAsked},
    };
    for (const Case& c : cases) {
        UniqueFd fd = pipeHolding(c.input);
        std::ostringstream out;
        Dialogue dialogue(fd.get(), out, c.style);
        Question question = kChoice;
        question.secret = c.secret;
        // Starting from "before" shows askUntil writes the answer only when it accepts one.
        std::string answer = "before";
        EXPECT_EQ(dialogue.askUntil(question, isChoice, answer), c.accepted) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(out.str(), c.printed) << c.name;
    }
}

TEST(Dialogue, RefusalTextCanDependOnTheAnswer) {
    UniqueFd fd = pipeHolding("\nabc\n" + std::string(kMaxAnswerLength + 1, '9') + "\n42\n");
    std::ostringstream out;
    Dialogue dialogue(fd.get(), out);
    // A refusal function returns the message to print, or nullopt to accept the answer.
    AnswerRefusal refuse = [](const std::string& a) -> std::optional<std::string> {
        if (a.empty()) {
            return "Empty";
        }
        if (a.find_first_not_of("0123456789") != std::string::npos) {
            return "Not a number: " + a;
        }
        return std::nullopt;
    };
    std::string answer;
    ASSERT_TRUE(dialogue.askUntil({{}, "Number: "}, refuse, answer));
    EXPECT_EQ(answer, "42");
    // An over-long answer is refused without a look, with the question's refusal.
    EXPECT_EQ(out.str(), "Number: Empty\nNumber: Not a number: abc\nNumber: Wrong Input\nNumber: ");
}

TEST(Dialogue, QuestionsShareOneReader) {
    // Answers arriving together (one read of the pipe) go to the questions
    // in turn; ask() leaves an over-long answer to its caller.
    UniqueFd fd = pipeHolding("1\n" + std::string(kMaxAnswerLength + 1, 'x') + "\nsecond\n");
    std::ostringstream out;
    Dialogue dialogue(fd.get(), out, restoreStyle());
    std::string first;
    ASSERT_TRUE(dialogue.askUntil(kChoice, isChoice, first));
    std::string answer;
    // ask() reports TooLong and prints only the prompt; no refusal appears in the output.
    EXPECT_EQ(dialogue.ask("Next: ", answer), kTooLong);
    EXPECT_EQ(dialogue.ask("Next: ", answer, true), kAnswer);
    EXPECT_EQ(answer, "second");
    EXPECT_EQ(dialogue.ask("Next: ", answer), kEnd);
    EXPECT_EQ(first, "1");
    // The trailing line feed comes from restoreStyle's lineEndAtEnd when the last ask meets the
    // end of input.
    EXPECT_EQ(out.str(), kAsked + "Next: Next: Next: \n");
}
