// Where the programs tell what happened: printed lines on standard output
// and, for the daemon, lines of its log. One event goes through one call, so
// that what is printed and what is logged cannot drift apart by accident;
// where the two texts differ on purpose, both are given.
#ifndef OVIX_COMMON_REPORTER_H
#define OVIX_COMMON_REPORTER_H

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "sysutil.h"

// Printed when a line cannot be written to the log.
#define MSG_CANNOT_OPEN_LOG "Cannot open LogFile"

// Mode of a log file, set when it is opened whatever it was.
constexpr mode_t kLogFileMode = 0600;

// A plain log file, appended to one line at a time. It is opened when first
// written to and reopened after a failure; its folder is created when it is
// missing. A symbolic link or anything but a regular file in its place is
// not written to.
class LogFile {
public:
    explicit LogFile(std::string path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends line and a line feed in one write. False when the log cannot
    // be opened or written.
    bool append(const std::string& line);

    const std::string& path() const { return path_; }

private:
    bool open();

    std::string path_;
    UniqueFd fd_;
};

// How a line weighs in a run's result. A failure line goes with a failed
// run: it says what went wrong. A warning line tells of something passed
// over as it should be (an entry skipped, a link not sent): the run still
// succeeds, with warnings.
enum class Severity { Info, Warning, Failure };

// The warning and failure lines of one run, as they were logged, for the
// run's record and the administrator's mail. Each list keeps its first
// kJournalLines lines and counts the others.
struct RunJournal {
    static constexpr std::size_t kJournalLines = 200;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::size_t failuresLeftOut = 0;
    std::size_t warningsLeftOut = 0;

    void note(Severity severity, const std::string& line);
};

class Reporter {
public:
    // Prints to out; logs to log when there is one (the restore tool and
    // the wizard have none).
    explicit Reporter(std::ostream& out, LogFile* log = nullptr);
    // Records what it is told instead of printing or logging it: for work
    // done on another thread, told later by replayTo from the thread that
    // owns the real reporter.
    Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Tells target everything recorded, in the order it came, and forgets it.
    void replayTo(Reporter& target);

    // Prints text, with a line end unless lineEnd is false; flushed at once.
    void print(const std::string& text, bool lineEnd = true);
    // Writes text to the log; prints "Cannot open LogFile" when it cannot.
    void log(const std::string& text);
    // Logs text and prints it.
    void report(const std::string& text, bool lineEnd = true);
    // Logs one text and prints another, for events whose two texts differ.
    void report(const std::string& logged, const std::string& printed, bool lineEnd = true);
    // Two texts given as literals: without this, report("a", "b") would
    // take "b" for the line-end flag.
    void report(const char* logged, const char* printed, bool lineEnd = true) {
        report(std::string(logged), std::string(printed), lineEnd);
    }

    // Logs text with a weight: the journal, when there is one, keeps it.
    void log(const std::string& text, Severity severity);
    // Logs and prints a line that says what failed.
    void failure(const std::string& text, bool lineEnd = true);
    void failure(const std::string& logged, const std::string& printed, bool lineEnd = true);
    // Two literals, as for report.
    void failure(const char* logged, const char* printed, bool lineEnd = true) {
        failure(std::string(logged), std::string(printed), lineEnd);
    }
    // Logs and prints a line that tells of something passed over.
    void warning(const std::string& text, bool lineEnd = true);
    void warning(const std::string& logged, const std::string& printed, bool lineEnd = true);
    void warning(const char* logged, const char* printed, bool lineEnd = true) {
        warning(std::string(logged), std::string(printed), lineEnd);
    }

    // As warning, but only the first time this reporter is given text: for
    // a fact that holds for the whole run however often it is met.
    void warningOnce(const std::string& text);

    // Where warning and failure lines are kept besides the log (nullptr:
    // nowhere). A recording reporter keeps each line's weight for replayTo.
    void setJournal(RunJournal* journal) { journal_ = journal; }

private:
    struct Event {
        bool logged;  // a log line, else printed text
        std::string text;
        bool lineEnd;
        Severity severity;
    };

    std::ostream* out_ = nullptr;  // nullptr: recording
    LogFile* log_ = nullptr;
    RunJournal* journal_ = nullptr;
    std::vector<Event> recorded_;
    std::set<std::string> toldOnce_;
};

#endif
