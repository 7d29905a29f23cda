/*
 * Runs the daemon's periodic check for backups that stopped happening. Each look reads the run
 * record and the schedule, then asks the runstatus functions when the lapse began and whether a
 * mail is due. When it is, the look logs, mails the administrator, and records the lapse's `since`
 * in a small file, so the same lapse is not mailed again. startThread copies the watch into a
 * detached thread that looks forever.
 */
#include "stalewatch.h"

#include <sstream>
#include <thread>

#include "BackupManager.h"
#include "command.h"
#include "daemoncontrol.h"
#include "filetext.h"
#include "notice.h"
#include "ovixconfig.h"
#include "pendingfile.h"
#include "runrecord.h"
#include "runreport.h"
#include "runstatus.h"
#include "schedule.h"
#include "sysutil.h"

namespace {

constexpr mode_t kStaleFileMode = 0600;

// The schedule type of the backup configuration, or, when it cannot be
// read, the one the last run recorded.
std::string scheduleType(const std::string& insFolder, const RunRecord* last) {
    BackupSchedule schedule;
    if (readConfiguredSchedule(insFolder, schedule)) {
        return schedule.backupScheduleType;
    }
    // With neither a readable configuration nor a record, the empty type is used.
    return last != nullptr ? last->schedule : "";
}

time_t readMailedFor(const std::string& insFolder) {
    std::string text;
    // An unreadable or missing file gives 0, meaning nothing has been mailed yet.
    if (readWholeFile(insFolder + STALE_MAIL_FILE, text) != 0) {
        return 0;
    }
    long long value = 0;
    for (char c : text) {
        if (c == '\n') {
            break;
        }
        // Any character that is not a digit before the newline makes the whole value 0. The cap
        // keeps value * 10 from overflowing. A damaged file at worst leads to one more mail.
        if (c < '0' || c > '9' || value > (1LL << 50)) {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return static_cast<time_t>(value);
}

void writeMailedFor(const std::string& insFolder, time_t since, Reporter& reporter) {
    makeDirectories(insFolder + RUN_STATUS_FOLDER, 0755);
    PendingFile file;
    // A failure to record the lapse is only logged. The mail has already gone, and the next look
    // may mail again.
    if (!file.open(insFolder + STALE_MAIL_FILE, kStaleFileMode) ||
        !file.commit(std::to_string(static_cast<long long>(since)) + "\n")) {
        reporter.log(STATUS_NOT_WRITTEN_MESSAGE + insFolder + STALE_MAIL_FILE);
    }
}

}  // namespace

void StaleWatch::check(time_t now) const {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        return;
    }
    RunRecord record;
    // A missing or unreadable record gives nullptr, so staleSince falls back to watchedSince_.
    const bool recorded = readRunRecord(insFolder, record) == 0;
    const RunRecord* last = recorded ? &record : nullptr;
    const time_t since = staleSince(last, watchedSince_);
    const long long period = stalePeriodSeconds(scheduleType(insFolder, last));
    if (!staleMailDue(since, readMailedFor(insFolder), now, period)) {
        return;
    }
    LogFile log(daemonLogPath(insFolder));
    std::ostringstream printed;  // the daemon's terminal belongs to its runs
    Reporter reporter(printed, &log);
    // Timeouts of commands run on this thread report through this reporter until it is cleared at
    // the end. The early returns above never set it.
    Command::setThreadTimeoutReporter(&reporter);
    const NoticeSettings settings = readNoticeSettings();
    MailFrame frame;
    frame.to = settings.mailTo;
    frame.host = hostName();
    frame.logPath = daemonLogPath(insFolder);
    frame.now = now;
    reporter.log("No complete backup since " + localTimeText(since, false));
    mailAdministrator(settings.mailTo, composeStaleMail(last, since, frame), reporter);
    // Once per lapse, whatever became of the mail: a mail server that is
    // missing would otherwise fill the log.
    writeMailedFor(insFolder, since, reporter);
    Command::setThreadTimeoutReporter(nullptr);
}

void StaleWatch::startThread(unsigned intervalSeconds) const {
    // The watch is copied into the thread, so the thread does not depend on the lifetime of *this.
    const StaleWatch watch = *this;
    std::thread([watch, intervalSeconds] {
        for (;;) {
            // The first look happens at once, and each later one comes after a full interval.
            watch.check(time(nullptr));
            sleepSeconds(intervalSeconds);
        }
    }).detach();
}
