/*
 * Tests line reading, atomic whole-file writes, path checks, pending files that replace a target
 * only on commit, and a Reporter that prints, logs and feeds a RunJournal. Each fixture makes its
 * own folder under /tmp with mkdtemp and removes what it made in TearDown. The Reporter tests
 * replay a recording Reporter into a printing and logging one, then check what was printed, logged
 * and journaled, including the journal's capped lists and its once-only warnings.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pendingfile.h"
#include "reporter.h"
#include "sysutil.h"

namespace {

// Each test gets one scratch file inside a private folder. TearDown removes only that file and the
// folder.
class SysutilTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ovixsys-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/file";
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& content) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    }
    // Collects lines until next stops returning Line. The result that ended the loop (End, TooLong
    // or Error) is stored in last when one is given.
    std::vector<std::string> lines(std::size_t limit = kMaxLineLength,
                                   LineReader::Result* last = nullptr) {
        LineReader reader(path_, limit);
        std::vector<std::string> out;
        std::string line;
        LineReader::Result r;
        while ((r = reader.next(line)) == LineReader::Result::Line) {
            out.push_back(line);
        }
        if (last != nullptr) {
            *last = r;
        }
        return out;
    }
    std::string dir_;
    std::string path_;
};

}  // namespace

TEST_F(SysutilTest, LineReaderReturnsWholeLines) {
    using V = std::vector<std::string>;
    // An empty file gives no lines, and a last line without "\n" still counts. "\r" is kept, not
    // stripped, and a 100000-character line is returned whole under the default limit.
    const std::vector<std::pair<std::string, V>> cases = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"crlf\r\n", {"crlf\r"}},
        {std::string(100000, 'x') + "\ny", {std::string(100000, 'x'), "y"}},
    };
    for (const auto& [content, expected] : cases) {
        write(content);
        LineReader::Result last;
        EXPECT_EQ(lines(kMaxLineLength, &last), expected);
        EXPECT_EQ(last, LineReader::Result::End);
    }
}

TEST_F(SysutilTest, LineReaderRefusesLinesPastItsLimit) {
    LineReader::Result last;
    // With a limit of 10, the 11-character line stops reading with TooLong, so "after" is never
    // returned. A line of exactly 10 characters is accepted, so the limit includes its own value.
    write("short\n" + std::string(11, 'x') + "\nafter\n");
    EXPECT_EQ(lines(10, &last), std::vector<std::string>{"short"});
    EXPECT_EQ(last, LineReader::Result::TooLong);
    write(std::string(10, 'x'));
    EXPECT_EQ(lines(10, &last), std::vector<std::string>{std::string(10, 'x')});

    // For a missing file the reader is not open, and next reports Error rather than End.
    LineReader missing(dir_ + "/missing");
    std::string line;
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.next(line), LineReader::Result::Error);
}

TEST_F(SysutilTest, AtomicWriteReplacesWholeFileWithMode) {
    write("old content");
    // The file takes the given mode 0600, whatever mode the old file had.
    ASSERT_TRUE(writeFileAtomic(path_, "new\n", 0600));
    std::string line;
    EXPECT_EQ(readFirstLine(path_, line), LineReader::Result::Line);
    EXPECT_EQ(line, "new");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(rmdir(dir_.c_str()), -1);
    // Once the file is unlinked the folder must be empty, so rmdir succeeds. The folder is then
    // made again for TearDown.
    unlink(path_.c_str());
    EXPECT_EQ(rmdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);

    // When the parent folder is missing the write fails and returns false.
    EXPECT_FALSE(writeFileAtomic(dir_ + "/missing/file", "x", 0600));
}

TEST_F(SysutilTest, PathChecks) {
    write("x");
    EXPECT_TRUE(isDirectory(dir_));
    EXPECT_FALSE(isDirectory(path_));
    EXPECT_TRUE(pathExists(path_));
    EXPECT_FALSE(pathExists(dir_ + "/missing"));
}

namespace {

// TearDown removes every entry in the folder, trying unlink first and rmdir for folders such as
// the one the refusal test makes.
class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ovixpending-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        target_ = dir_ + "/ovixbackup.conf";
    }
    void TearDown() override {
        for (const std::string& name : names()) {
            std::string path = dir_ + "/" + name;
            if (unlink(path.c_str()) != 0) {
                rmdir(path.c_str());
            }
        }
        rmdir(dir_.c_str());
    }
    // Names are sorted so that comparisons do not depend on readdir order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* dir = opendir(dir_.c_str())) {
            while (const struct dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    out.push_back(name);
                }
            }
            closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string content() const {
        std::ifstream in(target_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // If stat fails, st stays zeroed and 0 is returned.
    mode_t mode(const std::string& path) const {
        struct stat st = {};
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    void writeOld() {
        std::ofstream(target_) << "old\n";
        chmod(target_.c_str(), 0644);
    }
    std::string dir_;
    std::string target_;
};

}  // namespace

TEST_F(PendingFileTest, CommitReplacesTheTargetWithAPrivateFile) {
    writeOld();
    PendingFile file;
    // open makes the temporary file beside the target at once, with mode 0600. The folder then
    // holds two names while the target keeps its old content.
    ASSERT_TRUE(file.open(target_, 0600));
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(mode(file.tempPath()), 0600u);
    EXPECT_EQ(content(), "old\n");
    // After commit the target holds the new content with the temporary file's 0600 mode, the
    // temporary name is gone, and tempPath is empty.
    ASSERT_TRUE(file.commit("new\n"));
    EXPECT_EQ(content(), "new\n");
    EXPECT_EQ(mode(target_), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"ovixbackup.conf"});
    EXPECT_TRUE(file.tempPath().empty());
}

// Destroying an uncommitted PendingFile removes its temporary file and leaves the target's content
// and 0644 mode as they were.
TEST_F(PendingFileTest, UncommittedFileLeavesTheTargetAlone) {
    writeOld();
    {
        PendingFile file;
        ASSERT_TRUE(file.open(target_, 0600));
    }
    EXPECT_EQ(content(), "old\n");
    EXPECT_EQ(mode(target_), 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"ovixbackup.conf"});
}

// open fails when the target's folder is missing or the target is a folder. commit then fails too,
// and nothing new is left in the folder.
TEST_F(PendingFileTest, RefusedWhereNoFileCanReplaceTheTarget) {
    PendingFile file;
    EXPECT_FALSE(file.open(dir_ + "/missing/ovixbackup.conf", 0600));
    ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
    EXPECT_FALSE(file.open(target_, 0600));
    EXPECT_FALSE(file.commit("x\n"));
    EXPECT_EQ(names(), std::vector<std::string>{"ovixbackup.conf"});
}

TEST(Reporter, LogsPrintsAndSaysWhenTheLogCannotBeWritten) {
    char pattern[] = "/tmp/ovixreporter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The log lines are later read back from this path, so the missing folder must be created when
    // the log is written.
    LogFile log(dir + "/log/daemon.log");  // its folder does not exist yet
    std::ostringstream printed;
    Reporter reporter(printed, &log);
    reporter.report("both");
    // With separate texts and false, "logged" reaches the log with a newline while "printed" is
    // printed without one. log writes to the file only.
    reporter.report("logged", "printed", false);
    reporter.log("only logged");
    std::ifstream in(dir + "/log/daemon.log");
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_EQ(logged.str(), "both\nlogged\nonly logged\n");
    EXPECT_EQ(printed.str(), "both\nprinted");

    LogFile nowhere(dir + "/log/daemon.log/below-a-file");
    std::ostringstream said;
    Reporter broken(said, &nowhere);
    broken.report("lost");
    // When the log cannot be opened because its parent is a file, the reporter prints "Cannot open
    // LogFile" and still prints the line.
    EXPECT_EQ(said.str(), "Cannot open LogFile\nlost\n");
    unlink((dir + "/log/daemon.log").c_str());
    rmdir((dir + "/log").c_str());
    rmdir(dir.c_str());
}

// What is printed and logged stays as report would make it; the journal
// keeps the weighed lines once, those told on another thread too, in the
// order they reach the log.
TEST_F(SysutilTest, WeighedLinesReachTheJournalThroughARecordingReporter) {
    // A Reporter made without a stream records its lines. replayTo passes them on in order, after
    // the "failed, logged" that reporter was given first.
    Reporter worker;  // recording
    worker.failure("Cannot backup database a");
    worker.warning("skipped, logged", "skipped, printed", false);
    worker.log("progress");
    worker.log("Command timed out: dump", Severity::Failure);
    LogFile log(path_);
    std::ostringstream printed;
    Reporter reporter(printed, &log);
    RunJournal journal;
    reporter.setJournal(&journal);
    reporter.failure("failed, logged", "failed, printed", false);
    worker.replayTo(reporter);
    reporter.report("done");
    // failure() and a log with Severity::Failure both add to failures, and warning adds its logged
    // text rather than its printed one. A plain log such as "progress" adds nothing.
    EXPECT_EQ(journal.failures,
              (std::vector<std::string>{"failed, logged", "Cannot backup database a",
                                        "Command timed out: dump"}));
    EXPECT_EQ(journal.warnings, std::vector<std::string>{"skipped, logged"});
    // No newline follows a text given with false, so "failed, printed" runs into the next line.
    // "progress" and the timed-out log line are logged but never printed.
    EXPECT_EQ(printed.str(), "failed, printedCannot backup database a\nskipped, printeddone\n");
    std::ifstream in(path_);
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_EQ(logged.str(),
              "failed, logged\nCannot backup database a\nskipped, logged\nprogress\n"
              "Command timed out: dump\ndone\n");

    // Each list keeps its first lines and counts the others.
    RunJournal capped;
    // kJournalLines + 3 warnings keep the first kJournalLines and count 3 as left out. The Info
    // notes go into neither list.
    for (std::size_t i = 0; i < RunJournal::kJournalLines + 3; ++i) {
        capped.note(Severity::Warning, "w" + std::to_string(i));
        capped.note(Severity::Info, "i");
    }
    capped.note(Severity::Failure, "f");
    EXPECT_EQ(capped.warnings.size(), RunJournal::kJournalLines);
    EXPECT_EQ(capped.warnings.back(), "w" + std::to_string(RunJournal::kJournalLines - 1));
    EXPECT_EQ(capped.warningsLeftOut, 3u);
    EXPECT_EQ(capped.failures, std::vector<std::string>{"f"});
    EXPECT_EQ(capped.failuresLeftOut, 0u);

    // A fact of the whole run is told once, however often it is met.
    RunJournal once;
    std::ostringstream shown;
    Reporter told(shown);
    told.setJournal(&once);
    // The repeated "in clear: a" is dropped from both the journal and the printed output.
    for (const char* text : {"in clear: a", "in clear: b", "in clear: a"}) {
        told.warningOnce(text);
    }
    EXPECT_EQ(once.warnings, (std::vector<std::string>{"in clear: a", "in clear: b"}));
    EXPECT_EQ(shown.str(), "in clear: a\nin clear: b\n");
}
