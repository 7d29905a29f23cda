// Where the programs tell what happened: printed lines on standard output
// and, for the daemon, lines of its log. One event goes through one call, so
// that what is printed and what is logged cannot drift apart by accident;
// where the two texts differ on purpose, both are given.
#ifndef OVIX_COMMON_REPORTER_H
#define OVIX_COMMON_REPORTER_H

#include <iosfwd>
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

private:
    struct Event {
        bool logged;  // a log line, else printed text
        std::string text;
        bool lineEnd;
    };

    std::ostream* out_ = nullptr;  // nullptr: recording
    LogFile* log_ = nullptr;
    std::vector<Event> recorded_;
};

#endif
