/*
 * Drives one backup run from the lock to the run's record. startBackup wraps makeBackup between
 * beginRecord and finishRecord, so a record is published whichever way makeBackup returns.
 * makeBackup reads the configuration, checks the location, runs each enabled role in kRoles order,
 * writes the manifest, uploads a remote set, purges old sets and sets runSucceeded_. Through
 * setJournal, every line the reporter takes is also noted in journal_, and finishRecord weighs
 * that journal against runSucceeded_. remote_ exists only during a remote run: it is made before
 * the roles so they reach it through their context, and it is dropped before the record is
 * written.
 */
#include "BackupManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

#include "XMLParser.h"
#include "backupdatabase.h"
#include "backupdnsserver.h"
#include "backupftpaccount.h"
#include "backupmailserver.h"
#include "backuprole.h"
#include "backupset.h"
#include "backupwebserver.h"
#include "command.h"
#include "daemoncontrol.h"
#include "extractToken.h"
#include "fileops.h"
#include "filetext.h"
#include "manifest.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "remotebackup.h"
#include "retention.h"
#include "runreport.h"
#include "schedule.h"
#include "setarchive.h"
#include "sysutil.h"

namespace msg {
const char* const kNoServerIP = "Cannot find Ovix Server IP";
const char* const kNoConfFile = "cannot open backup configuration file";
const char* const kHeaderStart = "-------------Starting backup at ";
const char* const kHeaderEnd = "------------------";
const char* const kNoBackupPath = "Backup path does not exist";
const char* const kUnsafeLocation = "Backup location is not a root-owned folder closed to others: ";
const char* const kLookingForLocal = "Looking for old local backups";
const char* const kLocalDeleted = "Old backup from local machine deleted : ";
const char* const kLocalNotDeleted = "Cannot delete old backup from local machine : ";
const char* const kLocalPurgeDone = "Local purged finished";
const char* const kRunInProgress = "Backup skipped: another backup run is in progress";
const char* const kKeptAfterFailure = "Old backup kept because this run failed : ";
const char* const kFutureSet = "Backup dated in the future left alone : ";
const char* const kLookingForRemote = "Looking for old remote ftp backups";
const char* const kNoRemotePurge = "Can not connect to remote ftp server to delete old backup";
const char* const kRemoteDeleted = "Old backup from ftp server deleted : ";
const char* const kNoSetUpload =
    "Cannot connect with ftp server so no remote backup of Root folder";
const char* const kUploadNotConfirmed = "Remote upload not confirmed, backup set kept: ";
const char* const kNoArchive = "Cannot archive the backup set: ";
const char* const kNoRemoteListing = "Old remote backups not purged: the ftp server's listing could not be read";
const char* const kRemoteNotDeleted = "Old backup on the ftp server not deleted: ";
const char* const kNoTempDelete = "cannot delete temp files after backup";
const char* const kNoManifest = "Cannot write manifest.sha256, backup set not complete: ";
const char* const kStaleManifest = "Cannot remove manifest.sha256 of the earlier run: ";
const char* const kRunFailed = "Backup run failed: ";
const char* const kRolesFailed = "a role failed";
const char* const kManifestFailed = "manifest.sha256 not written";
const char* const kUploadFailed = "set upload not confirmed";
}  // namespace msg

namespace {

// The roles of a run, in their fixed order; the FTP accounts and the web
// sites both go with the web role.
struct RoleEntry {
    // Pointer to the RunSettings member that switches this role on; runRoles compares its value
    // with CONF_YES.
    std::string RunSettings::*flag;
    // Any result other than ROLE_DONE counts the role as failed.
    int (*run)(const BackupContext&);
    const char* name;  // as the run's record names a failed role
};

// Walked top to bottom. Two entries share backupWebserver and the name "web"; when both fail,
// runRoles records "web" once, because it skips a name equal to the last one recorded.
const RoleEntry kRoles[] = {
    {&RunSettings::backupDNSServer, runBackupRole<BackupDNSServer>, "dns"},
    {&RunSettings::backupMailServer, runBackupRole<BackupMailServer>, "mail"},
    {&RunSettings::backupDatabaseServer, runBackupRole<BackupDatabase>, "database"},
    {&RunSettings::backupWebserver, runBackupRole<BackupFTPAccount>, "web"},
    {&RunSettings::backupWebserver, runBackupRole<BackupWebServer>, "web"},
};

// The name of a set folder, "OvixBackup-<stamp>".
std::string setName(const std::string& stamp) {
    // The name is whatever follows the last slash of a set root built on an empty location. With
    // no slash at all, rfind gives npos, npos + 1 wraps to 0, and the whole string is kept.
    const std::string root = backupSetRoot("", stamp);
    return root.substr(root.rfind('/') + 1);
}

// How long a dump may go without growing before it is given up: the panel
// configuration's BackupStallSeconds, for servers whose databases are slow to
// start answering, or ten minutes.
int stallDeadlineMs() {
    std::string seconds;
    if (getParamFromOvixConfFile(OVIXCONFFILE, seconds, "BackupStallSeconds") == OVIXCONF_FOUND) {
        const long value = leadingInt(seconds);
        // Only 1 to 86400 seconds are taken; "90" gives 90000 ms, while 0, a negative value or
        // more than a day falls back.
        if (value > 0 && value <= 24 * 3600) {
            return static_cast<int>(value * 1000);
        }
    }
    return kNoProgressDeadlineMs;
}

// Empty when no install folder is found; the constructor and makeBackup both test for empty.
std::string lookUpInsFolder() {
    std::string folder;
    getInsFolder(folder);
    return folder;
}

}  // namespace

// Failed parts are joined in the fixed order roles, manifest, upload. For example, roles and
// upload failed gives "Backup run failed: a role failed, set upload not confirmed". Returns empty
// when nothing failed.
std::string runFailureLine(const RunFailures& failures) {
    const std::pair<bool, const char*> parts[] = {{failures.roles, msg::kRolesFailed},
                                                  {failures.manifest, msg::kManifestFailed},
                                                  {failures.upload, msg::kUploadFailed}};
    std::string what;
    for (const auto& [failed, text] : parts) {
        if (failed) {
            what += (what.empty() ? "" : ", ") + std::string(text);
        }
    }
    return what.empty() ? what : msg::kRunFailed + what;
}

std::string daemonLogPath(const std::string& insFolder) {
    return insFolder + DAEMON_LOG_FILE;
}

std::string runLockPath(const std::string& insFolder) {
    return insFolder + RUN_LOCK_FILE;
}

// Set by the constructor and cleared by the destructor only while it still points at that object.
BackupManager* BackupManager::ptr = nullptr;

BackupManager::BackupManager()
    : ovixInsFolder(lookUpInsFolder()),
      // Without an install folder there is no log; every line then prints
      // "Cannot open LogFile".
      logFile(ovixInsFolder.empty() ? std::string() : daemonLogPath(ovixInsFolder)),
      reporter(std::cout, &logFile) {
    ptr = this;
    // Every reported line is also noted in journal_, which finishRecord turns into the record's
    // lists.
    reporter.setJournal(&journal_);
    // Fixed at construction: every set root, set name and archive name of the run derives from
    // this stamp, so a run with the same stamp writes the same set again.
    backupDateTime = currentTimeStamp();
    // Command timeouts are reported here until the destructor clears it.
    Command::setTimeoutReporter(&reporter);
}

BackupManager::~BackupManager() {
    Command::setTimeoutReporter(nullptr);
    if (ptr == this) {
        ptr = nullptr;
    }
}

BackupManager* BackupManager::getPtr() {
    return ptr;
}

bool BackupManager::isLogSwitchOn() {
    // Tracing is on exactly when the switch file exists.
    return pathExists(LOG_SWITCH_FILE);
}

void BackupManager::logMessage(const std::string& message) {
    reporter.log(message);
}

std::string BackupManager::currentTimeStamp() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    return backupStamp(local);
}

bool BackupManager::parseDIRName(const std::string& dirName, long& age) {
    return backupSetAge(dirName, time(nullptr), age);
}

// planPurge decides each name's fate from the current time, purgeTime, runFailed and the
// completeness test. Each name is printed, then kept, logged or handed to deleteSet, so the same
// plan serves local folders and remote archives.
void BackupManager::applyPurge(const std::vector<std::string>& names, long purgeTime,
                               bool runFailed,
                               const std::function<bool(const std::string&)>& isComplete,
                               const std::function<void(const std::string&)>& deleteSet) {
    for (const PurgeStep& step :
         planPurge(names, time(nullptr), purgeTime, runFailed, isComplete)) {
        reporter.print(step.name);
        switch (step.action) {
            case PurgeAction::Keep:
                break;
            case PurgeAction::KeepAfterFailure:
                logMessage(msg::kKeptAfterFailure + step.name);
                break;
            case PurgeAction::LeaveFuture:
                logMessage(msg::kFutureSet + step.name);
                break;
            case PurgeAction::Delete:
                deleteSet(step.name);
                break;
        }
    }
}

void BackupManager::purgeLocalBackup(const std::string& location, long purgeTime, bool runFailed) {
    std::vector<std::string> names;
    listFolder(location, names);
    // A local set counts as complete when its folder holds a manifest.
    const auto complete = [&](const std::string& name) {
        return hasManifest(location + "/" + name);
    };
    applyPurge(names, purgeTime, runFailed, complete, [&](const std::string& name) {
        // "--" keeps a name starting with '-' from being read as an option, and the deadline
        // bounds a removal that hangs. A failed removal only warns.
        int status = Command("rm")
                         .args({"-rf", "--", location + "/" + name})
                         .deadline(kRemoveDeadlineMs)
                         .run();
        if (status == 0) {
            logMessage(msg::kLocalDeleted + name);
        } else {
            reporter.log(msg::kLocalNotDeleted + name, Severity::Warning);
        }
    });
    reporter.print(msg::kLocalPurgeDone);
}

bool BackupManager::readSettings(RunSettings& settings, std::vector<std::string>& entries) {
    std::string line;
    std::string error;
    // An overlong first line is a configuration error in its own right; any other line is parsed
    // as XML.
    if (readFirstLine(ovixInsFolder + BACKUP_CONF_FILE, line) == LineReader::Result::TooLong) {
        error = CONFIGURATION_LINE_TOO_LONG;
    } else if (XMLParser(line, entries, error) != XML_PARSE_OK) {
        error.pop_back();  // the parser's message ends with a line feed
    }
    if (!error.empty()) {
        // Either error ends the run through a failure line carrying the reason.
        reporter.failure(BAD_CONFIGURATION_MESSAGE + error);
        return false;
    }
    settings = readRunSettings(entries);
    return true;
}

int BackupManager::startBackup(RunLock lock) {
    // beginRecord and finishRecord bracket makeBackup, so even an aborted run publishes a record.
    beginRecord();
    const int result = makeBackup(lock);
    finishRecord();
    return result;
}

void BackupManager::recordBusyRun() {
    // A run refused by the lock still publishes a record. runSucceeded_ stays false, so the result
    // is Failure with this one line.
    beginRecord();
    reporter.log(msg::kRunInProgress, Severity::Failure);
    finishRecord();
}

void BackupManager::beginRecord() {
    // Reset at each start so a manager used for a second run carries nothing from the first.
    runSucceeded_ = false;
    journal_ = RunJournal();
    RunRecord last;
    // Only the fields that outlive a run are copied from the last record. When no record can be
    // read, they stay empty.
    const bool known = !ovixInsFolder.empty() && readRunRecord(ovixInsFolder, last) == 0;
    record_ = RunRecord();
    record_.started = time(nullptr);
    record_.set = setName(backupDateTime);
    if (known) {
        record_.target = last.target;
        record_.schedule = last.schedule;
        record_.newestCompleteSet = last.newestCompleteSet;
        record_.newestCompleteTime = last.newestCompleteTime;
        record_.lastSuccess = last.lastSuccess;
    }
}

void BackupManager::finishRecord() {
    record_.ended = time(nullptr);
    if (runSucceeded_) {
        // Any journal line, warning or failure, turns Success into Warnings.
        record_.result = journal_.warnings.empty() && journal_.failures.empty()
                             ? RunResult::Success
                             : RunResult::Warnings;
        record_.lastSuccess = record_.ended;
        // A line weighed as a failure did not fail this run: it warns.
        record_.warnings = journal_.failures;
        record_.warnings.insert(record_.warnings.end(), journal_.warnings.begin(),
                                journal_.warnings.end());
        // The counts of lines left out of both lists are added, matching the merged list.
        record_.warningsLeftOut = journal_.failuresLeftOut + journal_.warningsLeftOut;
    } else {
        record_.result = RunResult::Failure;
        record_.failures = journal_.failures;
        record_.failuresLeftOut = journal_.failuresLeftOut;
        record_.warnings = journal_.warnings;
        record_.warningsLeftOut = journal_.warningsLeftOut;
    }
    // Without an install folder nothing is published.
    if (!ovixInsFolder.empty()) {
        publishRun(ovixInsFolder, record_, reporter);
    }
}

void BackupManager::recordSet(const RunSettings& settings, bool uploaded) {
    const std::string location = settings.location();
    // A remote run names its own set as the newest complete one only when the upload was confirmed
    // and the run succeeded; otherwise the carried value stays. runSucceeded_ must already be set
    // when this is called.
    if (settings.isRemote()) {
        if (uploaded && runSucceeded_) {
            record_.newestCompleteSet = record_.set;
            record_.newestCompleteTime = time(nullptr);
        }
        return;
    }
    std::string newest;
    time_t completed = 0;
    // A local location is searched on disk; when no complete set is found, the carried value
    // stays.
    if (findNewestCompleteSet(location, newest, completed)) {
        record_.newestCompleteSet = newest;
        record_.newestCompleteTime = completed;
    }
}

int BackupManager::makeBackup(RunLock lock) {
    // One run at a time, whoever starts it. A lock file that cannot be made
    // does not stop the run: a backup made beats none.
    UniqueFd runLock;
    // Only a busy lock (EWOULDBLOCK) aborts the run; any other lockFile result lets the run go on.
    // runLock is held for the rest of makeBackup.
    if (lock == RunLock::Take && !ovixInsFolder.empty() &&
        lockFile(runLockPath(ovixInsFolder), runLock) == EWOULDBLOCK) {
        reporter.log(msg::kRunInProgress, Severity::Failure);
        return BACKUP_RUN_ABORTED;
    }
    trace = isLogSwitchOn();
    // An empty install folder yields no IP and so aborts here.
    OvixServerIP = ovixInsFolder.empty() ? "" : getOvixServerIP(ovixInsFolder);
    if (OvixServerIP.empty()) {
        // Printed only, as it always was; the run's record keeps it.
        reporter.print(msg::kNoServerIP);
        journal_.note(Severity::Failure, msg::kNoServerIP);
        return BACKUP_RUN_ABORTED;
    }
    const std::string confPath = ovixInsFolder + BACKUP_CONF_FILE;
    // Readability is tested before the header is logged but reported after it, so the header comes
    // first in the log.
    const bool confReadable = access(confPath.c_str(), R_OK) == 0;
    logMessage(msg::kHeaderStart + currentTimeStamp() + msg::kHeaderEnd);
    if (!confReadable) {
        reporter.failure(msg::kNoConfFile);
        return BACKUP_RUN_ABORTED;
    }
    RunSettings settings;
    std::vector<std::string> entries;
    if (!readSettings(settings, entries)) {
        return BACKUP_RUN_ABORTED;
    }
    record_.target = settings.isRemote() ? "ftp" : "local";
    // Only daily, weekly or monthly are recorded; any other value leaves the schedule empty.
    const std::string scheduleType = readSchedule(entries).backupScheduleType;
    const bool knownSchedule =
        scheduleType == CONF_DAILY || scheduleType == CONF_WEEKLY || scheduleType == CONF_MONTHLY;
    record_.schedule = knownSchedule ? scheduleType : "";

    const std::string location = settings.location();
    FileInfo before;
    // Read before the location is opened, since opening may make it; it later decides whether
    // purging happens.
    const bool existed = readFileInfo(location, before) == 0 && before.type == FileType::Directory;
    UniqueFd folder;
    std::string offending;
    switch (openBackupLocation(location, true, folder, offending)) {
        case LocationStatus::Safe:
            break;
        case LocationStatus::Unsafe:
            // Writing there could hand root's files to whoever can change it.
            reporter.failure(msg::kUnsafeLocation + location);
            return BACKUP_RUN_ABORTED;
        case LocationStatus::Unusable:
            reporter.failure(msg::kNoBackupPath);
            return BACKUP_RUN_ABORTED;
    }
    // The set of an earlier run of the day is being written again: it is
    // not complete until this run says so.
    const std::string setRoot = backupSetRoot(location, backupDateTime);
    // Any error other than success aborts, because a manifest left from an earlier run would mark
    // the rewritten set complete.
    if (const int error = removeManifest(setRoot); error != 0) {
        reporter.failure(msg::kStaleManifest + errorText(error));
        return BACKUP_RUN_ABORTED;
    }
    if (settings.isRemote()) {
        // Made before the roles so they can reach it through context.remote; it stays null on a
        // local run.
        remote_ = makeRemoteTarget(settings, reporter, trace);
    }
    RunFailures failures;
    failures.roles = !runRoles(settings);
    // The manifest is written last, only by a run whose roles all succeeded:
    // it marks the set as complete (and travels in a remote set's archive).
    failures.manifest = !failures.roles && !markSetComplete(setRoot);
    // Measured after the manifest, so the size includes it.
    record_.setSize = treeBytes(setRoot);
    // A remote run is only done once the server confirmed its set.
    failures.upload = settings.isRemote() && !uploadSet(location, !failures.any());
    // Old sets go only after this run's own set is made, and never the last
    // one before today when this run failed. A location this run created
    // has nothing to purge.
    if (existed && settings.purgeTime >= 1) {
        if (settings.isRemote()) {
            // Days become seconds, e.g. 7 becomes 7 * kSecondsPerDay. runFailed now also counts a
            // failed upload.
            purgeRemote(settings.purgeTime * kSecondsPerDay, failures.any());
        } else {
            logMessage(msg::kLookingForLocal);
            purgeLocalBackup(location, settings.purgeTime * kSecondsPerDay, failures.any());
        }
    }
    // Disconnected after the purge, which reuses the same connection, and before the record is
    // written.
    if (remote_ != nullptr) {
        remote_->disconnect();
        remote_.reset();
    }
    // Must come before recordSet, which reads it.
    runSucceeded_ = !failures.any();
    if (!runSucceeded_) {
        reporter.failure(runFailureLine(failures));
    }
    recordSet(settings, !failures.upload);
    return BACKUP_RUN_DONE;
}

bool BackupManager::markSetComplete(const std::string& setRoot) {
    FileInfo info;
    // ENOENT means no role wrote anything, so there is nothing to mark and nothing failed. Any
    // other readFileInfo result goes on to writeManifest.
    if (readFileInfo(setRoot, info) == ENOENT) {
        return true;  // no role wrote a set
    }
    std::string failedPath;
    if (const int error = writeManifest(setRoot, failedPath); error != 0) {
        reporter.failure(msg::kNoManifest + visibleName(failedPath) + ": " + errorText(error));
        return false;
    }
    return true;
}

bool BackupManager::uploadSet(const std::string& location, bool complete) {
    const std::string setRoot = backupSetRoot(location, backupDateTime);
    const std::string setName = setRoot.substr(setRoot.rfind('/') + 1);
    // Only called on a remote run, where makeBackup has set remote_.
    if (!remote_->connect()) {
        // The failure is reported before reportFailure adds the target's own reason.
        reporter.failure(msg::kNoSetUpload, msg::kNoSetUpload, false);
        reporter.print("");
        remote_->reportFailure(Severity::Failure);
        return false;
    }
    const std::string archiveName = setName + SET_ARCHIVE_SUFFIX;
    const std::string archivePath = location + "/" + archiveName;
    reporter.print(archiveName);
    // A leftover of an earlier run goes first (unlink never follows a link).
    ::unlink(archivePath.c_str());
    std::string error;
    bool confirmed = false;
    // An archive that cannot be made leaves confirmed false, so the set is kept and the upload
    // counts as failed.
    if (archiveBackupSet(location, setName, archivePath, error) != 0) {
        reporter.failure(msg::kNoArchive + error);
    } else {
        // complete is passed on; as the purge's comment says, an archive gets its set's name only
        // when its run completed.
        confirmed = remote_->storeArchive(archivePath, archiveName, complete);
        if (!confirmed) {
            // The reason first: the run's last lines stay what they were.
            remote_->reportFailure(Severity::Failure);
        }
        if (::unlink(archivePath.c_str()) != 0) {
            // The set was sent: a leftover archive fails nothing.
            reporter.warning(msg::kNoTempDelete);
        }
    }
    if (!confirmed) {
        reporter.failure(msg::kUploadNotConfirmed + setRoot);
        return false;
    }
    // The local copy goes only after the server confirmed the set; a failed removal only warns.
    if (Command("rm").args({"-rf", "--", setRoot}).deadline(kRemoveDeadlineMs).run() != 0) {
        reporter.warning(msg::kNoTempDelete);
    }
    return true;
}

void BackupManager::purgeRemote(long purgeTime, bool runFailed) {
    // Without a connection the purge is skipped with a warning and nothing is deleted.
    if (!remote_->connect()) {
        reporter.log(msg::kNoRemotePurge, Severity::Warning);
        remote_->reportFailure(Severity::Warning);
        return;
    }
    logMessage(msg::kLookingForRemote);
    // The result is not used: purgeRemoteBackup reports its own warnings.
    purgeRemoteBackup(*remote_, purgeTime, runFailed);
}

bool BackupManager::purgeRemoteBackup(RemoteTarget& target, long purgeTime, bool runFailed) {
    std::vector<std::string> names;
    if (!target.listArchives(names)) {
        // An unread listing deletes nothing.
        reporter.log(msg::kNoRemoteListing, Severity::Warning);
        target.reportFailure(Severity::Warning);
        return false;
    }
    // An archive is given its set's name only once the server holds all of
    // it and its run completed; until then it is "<set>.zip.part".
    const auto complete = [](const std::string& name) { return isCompleteArchiveName(name); };
    applyPurge(names, purgeTime, runFailed, complete, [&](const std::string& name) {
        if (target.removeArchive(name)) {
            logMessage(msg::kRemoteDeleted + name);
        } else {
            reporter.log(msg::kRemoteNotDeleted + name, Severity::Warning);
            target.reportFailure(Severity::Warning);
        }
    });
    return true;
}

bool BackupManager::runRoles(const RunSettings& settings) {
    BackupContext context;
    context.location = settings.location();
    context.stamp = backupDateTime;
    context.insFolder = ovixInsFolder;
    context.serverIP = OvixServerIP;
    context.trace = trace;
    context.settings = &settings;
    context.reporter = &reporter;
    context.remote = remote_.get();
    context.stallMs = stallDeadlineMs();
    bool succeeded = true;
    for (const RoleEntry& role : kRoles) {
        // Every enabled role runs even after an earlier one fails; the result is false if any
        // failed.
        if (settings.*role.flag == CONF_YES && role.run(context) != ROLE_DONE) {
            succeeded = false;
            auto& failed = record_.failedRoles;
            // Only the last recorded name is compared, which is enough because equal names sit
            // next to each other in kRoles.
            if (failed.empty() || failed.back() != role.name) {
                failed.push_back(role.name);
            }
        }
    }
    return succeeded;
}
