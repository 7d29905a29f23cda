/*
 * Reports a finished run and gathers the facts its record needs. publishRun decides whether to
 * mail and stores the outcome from mailAdministrator in the record. It then writes the run record
 * and the metrics, logging each problem as a warning and carrying on. findNewestCompleteSet,
 * treeBytes and readConfiguredSchedule read the disk and the configuration for the record and the
 * schedule.
 */
#include "runreport.h"

#include <sys/stat.h>

#include "BackupManager.h"
#include "XMLParser.h"
#include "fileops.h"
#include "manifest.h"
#include "metrics.h"
#include "notice.h"
#include "retention.h"
#include "schedule.h"
#include "sysutil.h"

std::string mailAdministrator(const std::string& to, const std::string& message,
                              Reporter& reporter) {
    std::string reason;
    // An empty address means mailing is off, and that outcome is not logged.
    if (to.empty()) {
        return "off";
    }
    // An unusable address skips sending and falls through to the same warning and "not sent"
    // outcome as a failed send.
    if (!isUsableAddress(to)) {
        reason = "BackupMailTo is not a usable address";
    } else if (sendMail(message, reason)) {
        return "sent";
    }
    reporter.log(MAIL_NOT_SENT_MESSAGE + reason, Severity::Warning);
    return "not sent: " + reason;
}

void publishRun(const std::string& insFolder, RunRecord& record, Reporter& reporter) {
    const NoticeSettings settings = readNoticeSettings();
    // The mail outcome is set before the record is written, so the written record carries this
    // run's mail result.
    record.mail = "not needed";
    if (record.result == RunResult::Failure || settings.mailOnSuccess) {
        MailFrame frame;
        frame.to = settings.mailTo;
        frame.host = hostName();
        frame.logPath = daemonLogPath(insFolder);
        frame.now = time(nullptr);
        record.mail = mailAdministrator(settings.mailTo, composeRunMail(record, frame), reporter);
    }
    if (const int error = writeRunRecord(insFolder, record); error != 0) {
        reporter.log(STATUS_NOT_WRITTEN_MESSAGE + runStatusPath(insFolder) + ": " +
                         errorText(error),
                     Severity::Warning);
    }
    const int error = writeMetrics(settings.metricsFolder, record);
    // ENOENT from writeMetrics is not logged.
    if (error != 0 && error != ENOENT) {
        reporter.log(METRICS_NOT_WRITTEN_MESSAGE + settings.metricsFolder + ": " + errorText(error),
                     Severity::Warning);
    }
}

bool findNewestCompleteSet(const std::string& location, std::string& name, time_t& completed) {
    std::vector<std::string> names;
    if (listFolder(location, names) != 0) {
        return false;
    }
    bool found = false;
    const time_t now = time(nullptr);
    for (const std::string& candidate : names) {
        long age = 0;
        FileInfo manifest;
        // backupSetAge serves only to tell set names from other entries; the age itself is not
        // used.
        if (!backupSetAge(candidate, now, age) ||
            readFileInfo(location + "/" + candidate + "/" MANIFEST_FILE, manifest) != 0 ||
            manifest.type != FileType::Regular) {
            continue;
        }
        // The manifest's modification time counts as the moment the run completed the set. When
        // two sets have equal times, the one listed first is kept.
        const time_t when = manifest.modified.tv_sec;
        if (!found || when > completed) {
            name = candidate;
            completed = when;
            found = true;
        }
    }
    return found;
}

long long treeBytes(const std::string& root) {
    long long bytes = 0;
    walkTree(root, [&](const TreeEntry& entry) {
        // Only regular files add to the total.
        if (entry.info.type == FileType::Regular) {
            bytes += entry.info.size;
        }
        return true;
    });
    return bytes;
}

bool readConfiguredSchedule(const std::string& insFolder, BackupSchedule& schedule) {
    std::string line;
    std::vector<std::string> entries;
    std::string error;
    // Only the configuration's first line is read. A line no longer than kShortestConfigLine
    // counts as nothing configured.
    if (readFirstLine(insFolder + BACKUP_CONF_FILE, line) != LineReader::Result::Line ||
        line.size() <= kShortestConfigLine || XMLParser(line, entries, error) != XML_PARSE_OK) {
        return false;
    }
    schedule = readSchedule(entries);
    return true;
}
