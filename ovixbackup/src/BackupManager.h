// One backup run: fixes the run's stamp, keeps the daemon log, finds the
// Ovix Server, reads the run settings, makes sure of the backup location,
// purges old sets and runs the selected roles in their fixed order. The
// roles get what they need when they are made (BackupContext); the manager
// holds no role's question or messages.
#ifndef OVIXBACKUP_BACKUPMANAGER_H
#define OVIXBACKUP_BACKUPMANAGER_H

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "remotetarget.h"
#include "reporter.h"
#include "runrecord.h"
#include "runsettings.h"

// The log switch: when this file exists the daemon stays in the foreground
// and every run prints its protocol traces.
#define LOG_SWITCH_FILE "/usr/local/ovix/etc/enablekestrunlog"

// The daemon log, under the install folder.
#define DAEMON_LOG_FILE "/log/ovixbackup.log"

// Logged and printed when the backup configuration cannot be used, followed
// by the reason: the parser's message, or the line being too long.
#define BAD_CONFIGURATION_MESSAGE "Backup configuration file cannot be read, skipped: "
#define CONFIGURATION_LINE_TOO_LONG "first line too long"

// Results of startBackup.
constexpr int BACKUP_RUN_DONE = 1;
constexpr int BACKUP_RUN_ABORTED = 0;

// What failed in a run that went through its roles.
struct RunFailures {
    bool roles = false;     // a selected role failed
    bool manifest = false;  // the set's manifest.sha256 could not be written
    bool upload = false;    // a remote run's set was not confirmed by the FTP server
    bool any() const { return roles || manifest || upload; }
};

// The last line a failed run logs: "Backup run failed: " and what failed,
// in the order the run meets it. Empty when nothing failed.
std::string runFailureLine(const RunFailures& failures);

class BackupManager {
public:
    BackupManager();
    ~BackupManager();
    BackupManager(const BackupManager&) = delete;
    BackupManager& operator=(const BackupManager&) = delete;

    // The manager of the running backup, or nullptr between runs.
    static BackupManager* getPtr();

    // Runs one backup. Returns BACKUP_RUN_DONE when the roles were processed,
    // BACKUP_RUN_ABORTED when the run ended early. A run that went through
    // its roles and failed ends with its runFailureLine, printed and logged.
    // The run holds the run lock of the install folder for its whole length:
    // with RunLock::Take it takes it (and logs that the run is skipped when
    // another run holds it); with RunLock::Held the caller holds it already.
    enum class RunLock { Take, Held };
    int startBackup(RunLock lock = RunLock::Take);

    // After startBackup: true when the run went through its roles, every
    // selected role succeeded, the set's manifest was written and, for a
    // remote backup, the FTP server confirmed the set.
    bool runSucceeded() const { return runSucceeded_; }

    // Records a run that did not start because another run holds the run
    // lock: a failed run, told as every run is.
    void recordBusyRun();

    // The record of the last run startBackup or recordBusyRun made.
    const RunRecord& runRecord() const { return record_; }

    // Appends one line to the daemon log; prints "Cannot open LogFile" when
    // the log cannot be opened.
    void logMessage(const std::string& message);

    // Today's stamp.
    std::string currentTimeStamp();
    // The stamp fixed when this run began.
    std::string getBackupDateTime() const { return backupDateTime; }

    // Age in seconds of the backup set called dirName; false (age
    // untouched) when the name is no backup set name.
    bool parseDIRName(const std::string& dirName, long& age);

    // Deletes the backup sets in location that are purgeTime seconds old or
    // older; nothing else in the folder is touched, nor a set dated after
    // today. After a failed run (runFailed) the newest set before today is
    // kept whatever its age.
    void purgeLocalBackup(const std::string& location, long purgeTime, bool runFailed = false);

    // Deletes the set archives of the remote target by the same rules as
    // purgeLocalBackup; folders and links are never touched. False (told as
    // a warning) when the archives could not be listed.
    bool purgeRemoteBackup(RemoteTarget& target, long purgeTime, bool runFailed);

    // True when the log switch file exists.
    static bool isLogSwitchOn();

private:
    // The run itself; startBackup records and tells its outcome.
    int makeBackup(RunLock lock);
    // Starts this run's record from the last one (what stays true across
    // runs: the newest complete set, the last success, target and schedule).
    void beginRecord();
    // Completes the record from the run's journal and outcome, then writes
    // it, the metrics and, when due, the administrator's mail.
    void finishRecord();
    // What the record learns from the finished run's location and set.
    void recordSet(const RunSettings& settings, bool uploaded);
    bool readSettings(RunSettings& settings, std::vector<std::string>& entries);
    // Runs the selected roles; false when any of them failed.
    bool runRoles(const RunSettings& settings);
    // Sends this run's set to the FTP server and deletes it locally once the
    // server confirmed it; false when the set stays.
    // complete: the run's roles succeeded and its manifest is in the set.
    bool uploadSet(const std::string& location, bool complete);
    // Writes the set's manifest, which marks it complete; false (reported)
    // when it could not be written.
    bool markSetComplete(const std::string& setRoot);
    // Carries out the purge plan of names: deleteSet is called for each set
    // old enough; the other steps are printed and logged here. isComplete
    // tells the sets a run finished.
    void applyPurge(const std::vector<std::string>& names, long purgeTime, bool runFailed,
                    const std::function<bool(const std::string&)>& isComplete,
                    const std::function<void(const std::string&)>& deleteSet);
    void purgeRemote(long purgeTime, bool runFailed);

    std::string backupDateTime;
    std::string ovixInsFolder;
    LogFile logFile;
    Reporter reporter;
    std::string OvixServerIP;
    bool trace = false;
    bool runSucceeded_ = false;
    // A remote run's target: one connection for its mirrors, upload and purge.
    std::unique_ptr<RemoteTarget> remote_;
    RunJournal journal_;
    RunRecord record_;

    static BackupManager* ptr;
};

// The daemon log of an install folder.
std::string daemonLogPath(const std::string& insFolder);

// The run lock of an install folder.
std::string runLockPath(const std::string& insFolder);

#endif
