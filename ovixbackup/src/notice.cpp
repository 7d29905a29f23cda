/*
 * Builds and sends the run notices. readNoticeSettings reads the mail and metrics settings from
 * the panel configuration. composeRunMail and composeStaleMail put headers in front of a body
 * built mostly by runSummary, and sendMail feeds the finished message to the sendmail program.
 * Lines added through addBodyLine pass through visibleName and are split to stay under
 * kMailLineBytes.
 */
#include "notice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "command.h"
#include "extractToken.h"
#include "filetext.h"
#include "fileops.h"
#include "ovixconfig.h"
#include "sysutil.h"

namespace {

// The mail server takes a message quickly or not at all.
constexpr int kSendmailDeadlineMs = 60 * 1000;
// Only this much of sendmail's output is kept, and its first line goes into the failure reason.
constexpr std::size_t kSendmailOutputLimit = 4096;
// Lines of a mail stay well below the 998 bytes mail allows.
constexpr std::size_t kMailLineBytes = 900;

std::string panelSetting(const char* name) {
    std::string value;
    // A setting that is not found gives an empty value.
    if (getParamFromOvixConfFile(OVIXCONFFILE, value, name) != OVIXCONF_FOUND) {
        value.clear();
    }
    return value;
}

// A line of the body, shown safely and cut into pieces mail can carry
// (never cut off: the rest follows on the next line, indented).
void addBodyLine(std::string& body, const std::string& line) {
    std::string text = visibleName(line);
    // Example: a 2000-byte ASCII line gives 900 bytes, then four spaces plus the next 896 bytes,
    // then a last line of 208 bytes (4 spaces + 204).
    while (text.size() > kMailLineBytes) {
        std::size_t cut = kMailLineBytes;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        body += text.substr(0, cut) + "\n";
        text = "    " + text.substr(cut);
    }
    body += text + "\n";
}

// The final empty line separates the headers from the body; to and subject are inserted unchanged.
std::string headers(const std::string& to, const std::string& subject) {
    return "To: " + to + "\n" + "Subject: " + subject + "\n" +
           "Auto-Submitted: auto-generated\n"
           "MIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\n"
           "Content-Transfer-Encoding: 8bit\n"
           "\n";
}

std::string newestSetLine(const RunRecord& record, time_t now) {
    if (record.newestCompleteSet.empty()) {
        return "Newest complete set: none";
    }
    // The age is counted from now, the frame's time, back to when the set completed.
    return "Newest complete set: " + record.newestCompleteSet + ", completed " +
           localTimeText(record.newestCompleteTime, false) + ", " +
           ageText(now - record.newestCompleteTime) + " ago";
}

void addLines(std::string& body, const char* title, const std::vector<std::string>& lines,
              std::size_t leftOut) {
    if (lines.empty()) {
        return;
    }
    body += std::string(title) + "\n";
    for (const std::string& line : lines) {
        addBodyLine(body, "  " + line);
    }
    // Only the number of lines not kept in the record is shown.
    if (leftOut > 0) {
        body += "  ... and " + std::to_string(leftOut) + " more in the log\n";
    }
}

// What a mail tells of a run.
std::string runSummary(const RunRecord& record, const MailFrame& frame) {
    std::string body;
    body += "Started: " + localTimeText(record.started, true) + "\n";
    body += "Ended: " + localTimeText(record.ended, true) + "\n";
    body += "Target: " + record.target + "\n";
    body += std::string("Result: ") + runResultText(record.result) + "\n";
    addBodyLine(body, "Set: " + record.set + " (" + std::to_string(record.setSize) + " bytes)");
    body += "Failed roles: " + failedRolesText(record.failedRoles) + "\n";
    addLines(body, "Failures:", record.failures, record.failuresLeftOut);
    addLines(body, "Warnings:", record.warnings, record.warningsLeftOut);
    addBodyLine(body, newestSetLine(record, frame.now));
    return body;
}

}  // namespace

NoticeSettings readNoticeSettings() {
    NoticeSettings settings;
    const std::string to = panelSetting("BackupMailTo");
    if (!to.empty()) {
        // MAIL_OFF, in any case, turns mail off with an empty mailTo; an absent setting keeps the
        // default.
        settings.mailTo = equalsIgnoreCase(to, MAIL_OFF) ? "" : to;
    }
    // Only "yes", in any case, turns on mail for successful runs.
    settings.mailOnSuccess = equalsIgnoreCase(panelSetting("BackupMailOnSuccess"), "yes");
    const std::string folder = panelSetting("BackupMetricsFolder");
    if (!folder.empty()) {
        settings.metricsFolder = folder;
    }
    return settings;
}

bool isUsableAddress(const std::string& address) {
    if (address.empty()) {
        return false;
    }
    for (unsigned char c : address) {
        // Any control byte, newline included, makes the address unusable, so it cannot split the
        // To header.
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string localTimeText(time_t when, bool withSeconds) {
    struct tm local = {};
    localtime_r(&when, &local);
    char text[64];
    // strftime returns 0 when the text does not fit, and the raw seconds are used instead.
    if (strftime(text, sizeof text, withSeconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M",
                 &local) == 0) {
        return std::to_string(static_cast<long long>(when));
    }
    return text;
}

std::string ageText(long long seconds) {
    if (seconds < 60) {
        return "less than a minute";
    }
    // Only the two largest units are named, and a zero second unit is dropped: 90061 s gives "1
    // day 1 hour", and 86400 s gives "1 day".
    const long long minutes = seconds / 60 % 60;
    const long long hours = seconds / 3600 % 24;
    const long long days = seconds / 86400;
    const auto unit = [](long long count, const char* name) {
        return std::to_string(count) + " " + name + (count == 1 ? "" : "s");
    };
    if (days > 0) {
        return unit(days, "day") + (hours > 0 ? " " + unit(hours, "hour") : "");
    }
    if (hours > 0) {
        return unit(hours, "hour") + (minutes > 0 ? " " + unit(minutes, "minute") : "");
    }
    return unit(minutes, "minute");
}

std::string runMailSubject(const RunRecord& record, const std::string& host) {
    std::string what;
    switch (record.result) {
        case RunResult::Failure:
            what = "Backup failed on ";
            break;
        case RunResult::Warnings:
            what = "Backup succeeded with warnings on ";
            break;
        case RunResult::Success:
            what = "Backup succeeded on ";
            break;
    }
    return what + visibleName(host) + ": " + visibleName(record.set);
}

std::string composeRunMail(const RunRecord& record, const MailFrame& frame) {
    std::string body = "The backup run on " + visibleName(frame.host) + " " +
                       runResultText(record.result) + ".\n\n";
    body += runSummary(record, frame);
    addBodyLine(body, "Log: " + frame.logPath);
    return headers(frame.to, runMailSubject(record, frame.host)) + body;
}

std::string composeStaleMail(const RunRecord* last, time_t since, const MailFrame& frame) {
    const std::string subject = "No complete backup since " + localTimeText(since, false) +
                                " on " + visibleName(frame.host);
    std::string body = "No backup run has succeeded on " + visibleName(frame.host) + " since " +
                       localTimeText(since, true) +
                       ": the daemon may have been stopped, a run may be stuck, the schedule "
                       "may not fire, or every run failed.\n\n";
    if (last == nullptr) {
        body += "No backup run is recorded.\n";
    } else {
        body += "The last run:\n" + runSummary(*last, frame);
    }
    addBodyLine(body, "Log: " + frame.logPath);
    return headers(frame.to, subject) + body;
}

bool sendMail(const std::string& message, std::string& reason) {
    // The message reaches sendmail's standard input from an anonymous memory file that is rewound
    // after writing, so no file on disk holds it.
    UniqueFd input(::memfd_create("ovixbackup-mail", MFD_CLOEXEC));
    if (!input.valid() || !writeAll(input.get(), message) ||
        ::lseek(input.get(), 0, SEEK_SET) != 0) {
        reason = "cannot hold the message: " + errorText(errno);
        return false;
    }
    std::string output;
    // -t takes the recipients from the To header, and -oi stops a line holding a single dot from
    // ending the message.
    const int status = Command(SENDMAIL_PROGRAM)
                           .args({"-t", "-oi"})
                           .stdinFromFd(input.get())
                           .captureOutput(&output, kSendmailOutputLimit)
                           .mergeStderr()
                           .deadline(kSendmailDeadlineMs)
                           .run();
    if (status == 0) {
        return true;
    }
    switch (status) {
        case COMMAND_NOT_FOUND:
            reason = SENDMAIL_PROGRAM " not found";
            return false;
        case COMMAND_NOT_EXECUTABLE:
            reason = SENDMAIL_PROGRAM " cannot be run";
            return false;
        case COMMAND_TIMED_OUT:
            reason = SENDMAIL_PROGRAM " did not finish in time";
            return false;
        default:
            break;
    }
    reason = SENDMAIL_PROGRAM " failed (status " + std::to_string(status) + ")";
    // Only the first line of the merged output is added to the reason.
    const std::string said = output.substr(0, output.find('\n'));
    if (!said.empty()) {
        reason += ": " + visibleName(said);
    }
    return false;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
    // gethostname truncates it.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "this server";
    }
    return name;
}
