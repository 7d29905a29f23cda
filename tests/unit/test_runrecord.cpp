// The record of a run, what is told of it (mail, metrics, status) and when
// backups count as stopped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <ctime>
#include <string>
#include <vector>

#include "metrics.h"
#include "notice.h"
#include "runrecord.h"
#include "runstatus.h"
#include "schedule.h"

namespace {

class UtcClock : public ::testing::Test {
protected:
    // TZ is set to UTC and tzset makes the C library reread it, so schedule times and the times
    // printed in mail come out the same on every machine.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// timegm reads the fields as UTC whatever TZ says. tm_year counts from 1900 and tm_mon from 0, so
// utc(2026, 12, 13, 9, 30) sets tm_year 126 and tm_mon 11.
time_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return timegm(&when);
}

// A failed run with every field filled. The first failure carries a line feed, a backslash, a tab
// and the bytes 0x01 and 0x7f, and the warning carries UTF-8 bytes. started and ended lie 300
// seconds apart, the duration the metrics test expects.
RunRecord failedRun() {
    RunRecord record;
    record.started = 1000;
    record.ended = 1300;
    record.target = "ftp";
    record.schedule = "weekly";
    record.result = RunResult::Failure;
    record.failedRoles = {"dns", "web"};
    record.failures = {"Cannot dump database: a=b\nc\\d\te\x01\x7f", "Backup run failed: a role failed"};
    // The mail turns these three left-out failures into the line "... and 3 more in the log".
    record.failuresLeftOut = 3;
    record.warnings = {"Link not sent to the FTP server: \xc3\xa9t\xc3\xa9/x"};
    record.set = "OvixBackup-13-12-26";
    // Larger than 2^32 (4294967296), so the size must survive as a 64-bit count in both the record
    // and the metrics.
    record.setSize = 123456789012LL;
    record.newestCompleteSet = "OvixBackup-12-12-26";
    record.newestCompleteTime = 900;
    record.lastSuccess = 950;
    record.mail = "not sent: /usr/sbin/sendmail not found";
    return record;
}

// failedRun never sets warningsLeftOut, so it is compared at its default.
void expectSameRecord(const RunRecord& a, const RunRecord& b) {
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.ended, b.ended);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.schedule, b.schedule);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.failedRoles, b.failedRoles);
    EXPECT_EQ(a.failures, b.failures);
    EXPECT_EQ(a.failuresLeftOut, b.failuresLeftOut);
    EXPECT_EQ(a.warnings, b.warnings);
    EXPECT_EQ(a.warningsLeftOut, b.warningsLeftOut);
    EXPECT_EQ(a.set, b.set);
    EXPECT_EQ(a.setSize, b.setSize);
    EXPECT_EQ(a.newestCompleteSet, b.newestCompleteSet);
    EXPECT_EQ(a.newestCompleteTime, b.newestCompleteTime);
    EXPECT_EQ(a.lastSuccess, b.lastSuccess);
    EXPECT_EQ(a.mail, b.mail);
}

TEST(RunRecord, EveryByteOfAValueComesBack) {
    std::string all;
    // Every byte value from 0 to 255 goes through, NUL and line feed included. The escaped text
    // holds no line feed, so each value fits on one line of the record.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    const std::string escaped = escapeRecordValue(all);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    std::string back;
    ASSERT_TRUE(unescapeRecordValue(escaped, back));
    EXPECT_EQ(back, all);
}

TEST(RunRecord, EscapesTheRecordNeverWritesAreRefused) {
    // Refused in turn: a lone backslash, the unknown escape \q, \x with one hex digit, \x with a
    // non-hex digit, \xAB, and the raw bytes 0x01 and tab.
    for (const char* text : {"\\", "a\\q", "\\x4", "\\xg0", "\\xAB", "raw\x01", "tab\there"}) {
        std::string value;
        EXPECT_FALSE(unescapeRecordValue(text, value)) << text;
    }
}

TEST(RunRecord, ARecordReadsBackAsWritten) {
    const RunRecord written = failedRun();
    RunRecord read;
    ASSERT_TRUE(parseRunRecord(formatRunRecord(written), read));
    expectSameRecord(read, written);

    RunRecord plain;  // empty lists and values
    // Only the result is set here, so empty lists and empty strings must round-trip too.
    plain.result = RunResult::Warnings;
    ASSERT_TRUE(parseRunRecord(formatRunRecord(plain), read));
    expectSameRecord(read, plain);
}

TEST(RunRecord, WhatIsNoRecordIsRefused) {
    const std::string good = formatRunRecord(failedRun());
    // Each bad text is refused on its own. The trimmed good record shows that a missing final line
    // feed alone is enough to refuse an otherwise valid record.
    const std::vector<std::string> bad = {
        "",
        "started=1\n",                                          // no format first
        "format=2\nstarted=1\n",                                // another format
        good.substr(0, good.size() - 1),                        // no final line end
        "format=1\nstarted=12x\n",                              // not a count
        "format=1\nresult=maybe\n",                             // no such result
        "format=1\nno equals sign\n",
        "format=1\nset=a\\qb\n",                                // unknown escape
    };
    for (const std::string& text : bad) {
        RunRecord record;
        EXPECT_FALSE(parseRunRecord(text, record)) << text;
    }
    RunRecord record;
    // An unknown key is passed over and the keys after it are still read, as long as the text
    // starts with format=1.
    EXPECT_TRUE(parseRunRecord("format=1\nlater_key=x\nset=s\n", record));
    EXPECT_EQ(record.set, "s");
}

TEST(Metrics, EverySampleCarriesTheTargetAndTheRunsValues) {
    RunRecord record = failedRun();
    // The target holds a quote and a backslash, which the label value writes as \" and \\. The
    // duration 300 is ended minus started, and roles_failed 2 is the size of failedRoles.
    record.target = "lo\"cal\\";
    const std::string text = formatMetrics(record);
    const std::string labels = "{target=\"lo\\\"cal\\\\\"}";
    for (const std::string& sample : {
             "ovixbackup_last_run_success" + labels + " 0\n",
             "ovixbackup_last_run_timestamp_seconds" + labels + " 1300\n",
             "ovixbackup_last_success_timestamp_seconds" + labels + " 950\n",
             "ovixbackup_last_run_duration_seconds" + labels + " 300\n",
             "ovixbackup_last_set_size_bytes" + labels + " 123456789012\n",
             "ovixbackup_roles_failed" + labels + " 2\n",
         }) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
    }
    // Warnings still count as success, giving 1 where the failed run gave 0.
    record.result = RunResult::Warnings;
    EXPECT_NE(formatMetrics(record).find("ovixbackup_last_run_success" + labels + " 1\n"),
              std::string::npos);
}

std::string fileText(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Metrics, TheFileIsReplacedWholeAndNoLinkIsFollowed) {
    char folder[] = "/tmp/ovix-metrics-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep\n";
    // Links planted at the file's name and at the temporary name this
    // process would use.
    const std::string temp = dir + "/" METRICS_FILE ".tmp" + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/" METRICS_FILE).c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);

    const RunRecord record = failedRun();
    EXPECT_EQ(writeMetrics(dir, record), 0);
    // Neither planted link is written through: victim keeps its text, the metrics name now holds a
    // regular file of mode 0644 with formatMetrics' text, and the temporary name is gone.
    EXPECT_EQ(fileText(victim), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/" METRICS_FILE).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(fileText(dir + "/" METRICS_FILE), formatMetrics(record));
    EXPECT_NE(lstat(temp.c_str(), &st), 0);

    // A missing folder and a path that names a plain file both give ENOENT.
    EXPECT_EQ(writeMetrics(dir + "/none", record), ENOENT);
    EXPECT_EQ(writeMetrics(victim, record), ENOENT);  // not a folder
    // The temporary link is already gone, so only the metrics file and victim are left to remove
    // before the folder.
    for (const char* name : {"/" METRICS_FILE, "/victim"}) {
        unlink((dir + name).c_str());
    }
    rmdir(folder);
}

TEST_F(UtcClock, TheStatusAnswerFollowsTheSchedule) {
    const long long day = 24 * 3600;
    // The period is a day plus two hours for daily, eight days for weekly and 32 days for monthly;
    // any other type, "Daily" and the empty one included, gets the daily 26 hours.
    EXPECT_EQ(stalePeriodSeconds("daily"), 26 * 3600);
    EXPECT_EQ(stalePeriodSeconds("weekly"), 8 * day);
    EXPECT_EQ(stalePeriodSeconds("monthly"), 32 * day);
    EXPECT_EQ(stalePeriodSeconds("Daily"), 26 * 3600);  // a type that never fires
    EXPECT_EQ(stalePeriodSeconds(""), 26 * 3600);

    RunRecord good;
    good.result = RunResult::Success;
    good.newestCompleteSet = "OvixBackup-1-1-26";
    good.newestCompleteTime = 10 * day;
    struct Case {
        RunResult result;
        bool hasSet;
        long long age;
        int expected;
    };
    // A record is recent only while the last run did not fail, a complete set is known and that
    // set is at most period old: an age of 93600 seconds is still recent, 93601 is stale.
    const long long period = 26 * 3600;
    for (const Case& c : std::vector<Case>{
             {RunResult::Success, true, 0, kStatusRecent},
             {RunResult::Warnings, true, period, kStatusRecent},
             {RunResult::Success, true, period + 1, kStatusStale},
             {RunResult::Failure, true, 60, kStatusStale},  // the last run failed
             {RunResult::Success, false, 0, kStatusStale},  // no complete set known
         }) {
        RunRecord record = good;
        record.result = c.result;
        if (!c.hasSet) {
            record.newestCompleteSet.clear();
        }
        EXPECT_EQ(statusVerdict(&record, record.newestCompleteTime + c.age, period), c.expected)
            << runResultWord(c.result) << " " << c.age;
    }
    // Without a record the verdict is kStatusNoRecord, whatever the time.
    EXPECT_EQ(statusVerdict(nullptr, 0, period), kStatusNoRecord);
}

TEST(StaleWatch, MailsOncePerLapse) {
    const long long period = 100;
    struct Case {
        time_t since;
        time_t mailedFor;
        time_t now;
        bool due;
    };
    // Mail is due once now lies more than period after since, unless mailedFor already equals
    // since. 1101 - 1000 = 101 > 100 mails, 1100 does not. A later success moves since past the
    // old mailedFor, so the next lapse mails again.
    for (const Case& c : std::vector<Case>{
             {1000, 0, 1100, false},    // just within the period
             {1000, 0, 1101, true},     // lapsed, never mailed
             {1000, 1000, 5000, false}, // this lapse was mailed
             {2000, 1000, 2101, true},  // a success since, and a new lapse
             {2000, 1000, 2050, false}, // a success since, not lapsed yet
         }) {
        EXPECT_EQ(staleMailDue(c.since, c.mailedFor, c.now, period), c.due)
            << c.since << " " << c.mailedFor << " " << c.now;
    }
    RunRecord record;
    // staleSince gives its second argument when there is no record or the record's lastSuccess is
    // still 0; otherwise it gives lastSuccess.
    EXPECT_EQ(staleSince(nullptr, 77), 77);
    EXPECT_EQ(staleSince(&record, 77), 77);  // runs recorded, none succeeded
    record.lastSuccess = 55;
    EXPECT_EQ(staleSince(&record, 77), 55);
}

TEST_F(UtcClock, TheNextScheduledRunIsTheNextMinuteThatIsDue) {
    // Sunday 13 December 2026, 09:30:20.
    const time_t now = utc(2026, 12, 13, 9, 30, 20);
    struct Case {
        const char* type;
        const char* time;
        const char* weekDay;
        const char* monthDay;
        time_t expected;
    };
    // Weekday "3" is Wednesday the 16th, and "00" is Sunday, today, with 23:00 still ahead.
    // Monthly day 05 has passed this month, so it moves to 5 January 2027, while 28 and 31 still
    // fall in December. A result of 0 means no run is due: a day no month has, the capitalized
    // type, 24:00 and an empty time.
    for (const Case& c : std::vector<Case>{
             {"daily", "10:00", "", "", utc(2026, 12, 13, 10, 0)},
             {"daily", "09:30", "", "", utc(2026, 12, 13, 9, 30)},  // this minute still
             {"daily", "09:29", "", "", utc(2026, 12, 14, 9, 29)},
             {"weekly", "02:00", "3", "", utc(2026, 12, 16, 2, 0)},
             {"weekly", "23:00", "00", "", utc(2026, 12, 13, 23, 0)},
             {"monthly", "01:15", "", "05", utc(2027, 1, 5, 1, 15)},
             {"monthly", "01:15", "", "28", utc(2026, 12, 28, 1, 15)},
             {"monthly", "01:15", "", "31", utc(2026, 12, 31, 1, 15)},
             {"monthly", "01:15", "", "32", 0},  // a day no month has
             {"Daily", "10:00", "", "", 0},
             {"daily", "24:00", "", "", 0},
             {"daily", "", "", "", 0},
         }) {
        BackupSchedule schedule{c.type, c.time, c.weekDay, c.monthDay};
        EXPECT_EQ(nextScheduledRun(schedule, now), c.expected) << c.type << " " << c.time;
    }
}

TEST_F(UtcClock, TheMinuteOfTheLastRunHasHadItsRun) {
    const BackupSchedule daily{"daily", "09:30", "", ""};
    const time_t now = utc(2026, 12, 13, 9, 30, 40);
    const time_t tomorrow = utc(2026, 12, 14, 9, 30);
    // The last run's minute decides. A run at 09:30:05 has used today's 09:30, so the next is
    // tomorrow. A run at 09:29:59, yesterday's run, or none at all (0) leave today's 09:30 due,
    // even though now is 40 seconds into that minute.
    EXPECT_EQ(nextScheduledRunAfter(daily, now, 0), utc(2026, 12, 13, 9, 30));
    EXPECT_EQ(nextScheduledRunAfter(daily, now, utc(2026, 12, 13, 9, 30, 5)), tomorrow);
    EXPECT_EQ(nextScheduledRunAfter(daily, now, utc(2026, 12, 13, 9, 29, 59)),
              utc(2026, 12, 13, 9, 30));
    EXPECT_EQ(nextScheduledRunAfter(daily, now, utc(2026, 12, 12, 9, 30, 5)),
              utc(2026, 12, 13, 9, 30));
    const BackupSchedule never{"Daily", "09:30", "", ""};
    EXPECT_EQ(nextScheduledRunAfter(never, now, utc(2026, 12, 13, 9, 30, 5)), 0);
}

TEST(Notice, AgesReadAsAPersonWouldSayThem) {
    struct Case {
        long long seconds;
        const char* text;
    };
    // At most two units are named, largest first, and zero units are left out: 3 days 5 hours 1
    // minute reads "3 days 5 hours", and 7200 reads "2 hours", not "2 hours 0 minutes". Singular
    // or plural follows the count.
    for (const Case& c : std::vector<Case>{{0, "less than a minute"},
                                           {59, "less than a minute"},
                                           {60, "1 minute"},
                                           {3600 + 120, "1 hour 2 minutes"},
                                           {7200, "2 hours"},
                                           {86400 * 3 + 3600 * 5 + 60, "3 days 5 hours"},
                                           {86400, "1 day"}}) {
        EXPECT_EQ(ageText(c.seconds), c.text);
    }
}

// The header block and the body of a message.
void splitMessage(const std::string& message, std::string& head, std::string& body) {
    // head keeps the line feed that ends the last header, and body starts after the blank line. A
    // fatal assertion here ends only this helper, leaving the caller's strings empty, so the
    // caller's checks fail.
    const std::size_t blank = message.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    head = message.substr(0, blank + 1);
    body = message.substr(blank + 2);
}

TEST_F(UtcClock, AFailureMailTellsWhatFailedAndStaysAMailAFileCanCarry) {
    RunRecord record = failedRun();
    // An 8002-byte failure: 5000 x, the two bytes of é, then 3000 y, far longer than a mail line
    // may be.
    record.failures.push_back(std::string(5000, 'x') + "\xc3\xa9" + std::string(3000, 'y'));
    MailFrame frame;
    frame.to = "admin@example.com";
    frame.host = "web1.example.com";
    frame.logPath = "/usr/local/ovix/log/ovixbackup.log";
    // now is 900 + 10800. The newest complete time, 900, is 00:15 on 1 January 1970 in UTC, and
    // 10800 seconds later reads as "3 hours ago".
    frame.now = 900 + 3 * 3600;
    std::string head;
    std::string body;
    splitMessage(composeRunMail(record, frame), head, body);
    EXPECT_NE(head.find("To: admin@example.com\n"), std::string::npos);
    EXPECT_NE(head.find("Subject: Backup failed on web1.example.com: OvixBackup-13-12-26\n"),
              std::string::npos);
    EXPECT_NE(head.find("Auto-Submitted: auto-generated\n"), std::string::npos);
    // Failures are indented by two spaces. Line feed, tab, 0x01 and 0x7f appear as \x0A, \x09,
    // \x01 and \x7F, while a backslash is left as it is.
    for (const std::string& line : {
             std::string("Failed roles: dns, web\n"),
             std::string("  Cannot dump database: a=b\\x0Ac\\d\\x09e\\x01\\x7F\n"),
             std::string("  Backup run failed: a role failed\n"),
             std::string("  ... and 3 more in the log\n"),
             std::string("Log: /usr/local/ovix/log/ovixbackup.log\n"),
             std::string("Newest complete set: OvixBackup-12-12-26, completed 1970-01-01 00:15, "
                         "3 hours ago\n"),
         }) {
        EXPECT_NE(body.find(line), std::string::npos) << line << body;
    }
    // Long lines are folded, never cut: every byte of the long line is there.
    std::size_t start = 0;
    std::string joined;
    // Each body line must end in a line feed and hold at most 998 bytes, the line limit of
    // internet mail. Lines made only of x, y, blanks and the bytes of é are pieces of the long
    // failure; joined without their leading blanks, they must give it back byte for byte.
    while (start < body.size()) {
        const std::size_t end = body.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 998u);
        const std::string line = body.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("xy \xc3\xa9") == std::string::npos) {
            joined += line.substr(line.find_first_not_of(' '));
        }
        start = end + 1;
    }
    EXPECT_EQ(joined, std::string(5000, 'x') + "\xc3\xa9" + std::string(3000, 'y'));
}

TEST(Notice, SubjectsAndAddresses) {
    RunRecord record;
    record.set = "OvixBackup-1-2-26";
    record.result = RunResult::Success;
    EXPECT_EQ(runMailSubject(record, "h"), "Backup succeeded on h: OvixBackup-1-2-26");
    record.result = RunResult::Warnings;
    EXPECT_EQ(runMailSubject(record, "h"), "Backup succeeded with warnings on h: OvixBackup-1-2-26");
    // A bare local name and a display name with an address are taken. The empty address and any
    // holding a line feed, carriage return or DEL byte are refused, so no further header line can
    // start inside an address.
    EXPECT_TRUE(isUsableAddress("root"));
    EXPECT_TRUE(isUsableAddress("Admin <a@b.example>"));
    for (const char* bad : {"", "a@b\nBcc: x@y", "a@b\r", "a\x7f"}) {
        EXPECT_FALSE(isUsableAddress(bad)) << bad;
    }
}

}  // namespace
