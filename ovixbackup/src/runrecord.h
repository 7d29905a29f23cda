// The record of the last backup run: what `ovixbackup status`, the
// administrator's mail, the monitoring metrics and the daemon's watch for
// stale backups all read. Kept in <install folder>/var/ovixbackup.status,
// one "key=value" per line, replaced whole by every run.
#ifndef OVIXBACKUP_RUNRECORD_H
#define OVIXBACKUP_RUNRECORD_H

#include <ctime>
#include <string>
#include <vector>

// Under the install folder.
#define RUN_STATUS_FOLDER "/var"
#define RUN_STATUS_FILE "/var/ovixbackup.status"

// The record's format; a record of another format is not read.
constexpr int kRunRecordFormat = 1;

enum class RunResult { Success, Warnings, Failure };

struct RunRecord {
    time_t started = 0;
    time_t ended = 0;
    std::string target = "local";  // "local", "ftp" or "s3"
    std::string schedule;          // "daily", "weekly", "monthly" or empty
    RunResult result = RunResult::Failure;
    std::vector<std::string> failedRoles;  // "dns", "mail", "database", "web"
    std::vector<std::string> failures;     // the lines logged as failures
    std::size_t failuresLeftOut = 0;
    std::vector<std::string> warnings;
    std::size_t warningsLeftOut = 0;
    std::string set;  // the set's folder name
    long long setSize = 0;
    std::string newestCompleteSet;  // empty when none is known
    time_t newestCompleteTime = 0;
    time_t lastSuccess = 0;  // end of the last successful run; 0 when none
    std::string mail;        // "sent", "off", "not needed" or "not sent: <reason>"
};

// "success", "warnings" or "failure", and back; false for another word.
const char* runResultWord(RunResult result);
bool parseRunResult(const std::string& word, RunResult& result);

// How a person reads a result: "succeeded", "succeeded with warnings",
// "failed".
const char* runResultText(RunResult result);

// The failed roles as a person reads them: "dns, web", or "none".
std::string failedRolesText(const std::vector<std::string>& roles);

// A value as the record stores it: "\" as "\\", line feed, carriage return
// and tab as "\n", "\r", "\t", other control bytes as "\xhh". Anything else
// is kept as it is, so a name with odd bytes comes back exactly.
std::string escapeRecordValue(const std::string& value);
// The reverse; false for an escape the record never writes.
bool unescapeRecordValue(const std::string& text, std::string& value);

std::string formatRunRecord(const RunRecord& record);
// False when text is no record of this format; unknown keys are passed
// over, so a later version may add some.
bool parseRunRecord(const std::string& text, RunRecord& record);

// The record's file under an install folder.
std::string runStatusPath(const std::string& insFolder);

// Reads the record; ENOENT when no run was recorded, EINVAL when the file
// is no record, another errno value when it cannot be read.
int readRunRecord(const std::string& insFolder, RunRecord& record);
// Replaces the record whole (mode 0600), creating the folder when it is
// missing; 0 or an errno value.
int writeRunRecord(const std::string& insFolder, const RunRecord& record);

#endif
