/*
 * Sends each event to standard output, a log file and a run journal, or records it when the
 * reporter has no stream. A recording reporter keeps printed text and log lines in one list, each
 * with its severity. replayTo feeds that list to a real reporter in its original order, and there
 * the lines reach the journal and the log. LogFile opens lazily on append and drops its descriptor
 * after a failed write, so the next append reopens the file.
 */
#include "reporter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ostream>

LogFile::LogFile(std::string path) : path_(std::move(path)) {}

bool LogFile::open() {
    std::size_t slash = path_.rfind('/');
    // slash > 0 skips a path directly under the root, whose folder needs no creating.
    if (slash != std::string::npos && slash > 0) {
        // A fresh install may not have its log folder yet.
        makeDirectories(path_.substr(0, slash), 0755);
    }
    // Logs may name hosts, users and databases: for root's eyes only,
    // whatever the umask, and never written through a planted link.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     kLogFileMode));
    if (!fd_.valid()) {
        return false;
    }
    struct stat st;
    // A path that turns out to be a device, pipe or other non-regular file is refused; an existing
    // log file with a looser mode is tightened to 0600.
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ((st.st_mode & 07777) != kLogFileMode && ::fchmod(fd_.get(), kLogFileMode) != 0)) {
        fd_.reset();
        return false;
    }
    return true;
}

bool LogFile::append(const std::string& line) {
    if (!fd_.valid() && !open()) {
        return false;
    }
    if (writeAll(fd_.get(), line + "\n")) {
        return true;
    }
    // The next line tries a fresh descriptor.
    fd_.reset();
    return false;
}

void RunJournal::note(Severity severity, const std::string& line) {
    // Info lines never enter the journal; only warnings and failures are kept.
    if (severity == Severity::Info) {
        return;
    }
    const bool failure = severity == Severity::Failure;
    std::vector<std::string>& lines = failure ? failures : warnings;
    if (lines.size() < kJournalLines) {
        lines.push_back(line);
    } else {
        ++(failure ? failuresLeftOut : warningsLeftOut);
    }
}

Reporter::Reporter(std::ostream& out, LogFile* log) : out_(&out), log_(log) {}

Reporter::Reporter() = default;

void Reporter::replayTo(Reporter& target) {
    // Each event remembers whether it was logged, so log lines pass through log (journal and file)
    // and printed text through print, each with its own line end.
    for (const Event& event : recorded_) {
        if (event.logged) {
            target.log(event.text, event.severity);
        } else {
            target.print(event.text, event.lineEnd);
        }
    }
    recorded_.clear();
}

void Reporter::print(const std::string& text, bool lineEnd) {
    if (out_ == nullptr) {
        // Printed text is stored together with its line end, so a replay prints exactly what would
        // have been printed here.
        recorded_.push_back({false, text, lineEnd, Severity::Info});
        return;
    }
    *out_ << text;
    if (lineEnd) {
        *out_ << '\n';
    }
    out_->flush();
}

void Reporter::log(const std::string& text) {
    log(text, Severity::Info);
}

void Reporter::log(const std::string& text, Severity severity) {
    // A recording reporter bypasses its own journal and log; the severity is stored with the line
    // so that replayTo's target can journal it.
    if (out_ == nullptr) {
        recorded_.push_back({true, text, true, severity});
        return;
    }
    if (journal_ != nullptr) {
        journal_->note(severity, text);
    }
    if (log_ != nullptr && !log_->append(text)) {
        // The problem is only printed, never logged, since logging it would try the same log file
        // again.
        print(MSG_CANNOT_OPEN_LOG);
    }
}

void Reporter::report(const std::string& text, bool lineEnd) {
    report(text, text, lineEnd);
}

void Reporter::report(const std::string& logged, const std::string& printed, bool lineEnd) {
    log(logged);
    print(printed, lineEnd);
}

void Reporter::failure(const std::string& text, bool lineEnd) {
    failure(text, text, lineEnd);
}

void Reporter::failure(const std::string& logged, const std::string& printed, bool lineEnd) {
    log(logged, Severity::Failure);
    print(printed, lineEnd);
}

void Reporter::warning(const std::string& text, bool lineEnd) {
    warning(text, text, lineEnd);
}

void Reporter::warning(const std::string& logged, const std::string& printed, bool lineEnd) {
    log(logged, Severity::Warning);
    print(printed, lineEnd);
}

void Reporter::warningOnce(const std::string& text) {
    // insert reports whether the text was new, so a repeated text is dropped; the set lives as
    // long as the reporter does.
    if (toldOnce_.insert(text).second) {
        warning(text);
    }
}
