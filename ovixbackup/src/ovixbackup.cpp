// ovixbackup { start | stop | run }: the backup daemon. `start` detaches (unless
// the log switch file exists) and wakes every 20 seconds to see whether the
// schedule in the backup configuration file calls for a backup in this
// minute; `stop` ends the daemon named by the pid file; `run` makes one
// backup now, in the foreground.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include "BackupManager.h"
#include "command.h"
#include "daemoncontrol.h"
#include "extractToken.h"
#include "fileops.h"
#include "ovixconfig.h"
#include "reporter.h"
#include "runrecord.h"
#include "runreport.h"
#include "runstatus.h"
#include "schedule.h"
#include "stalewatch.h"
#include "sysutil.h"

namespace msg {
const char* const kNoConfiguration = "Cannot Find Ovix Configuration File";
const char* const kNoPermission = "You do not have enough permissions to run ovixbackup";
const char* const kAlreadyRunning = "ovixbackup is already running";
const char* const kStarting = "Starting ovixbackup";
const char* const kAlreadyStopped = "ovixbackup is already in stop state";
const char* const kCannotDetach = "Cannot start ovixbackup, plz try again";
const char* const kNoInsFolder = "Cannot find Ovix installation folder path";
const char* const kRunInProgress = "A backup run is already in progress";
const char* const kNoRecord = "No backup run recorded: ";
const char* const kNoSchedule = "no backup configuration";
const char* const kBadSchedule = "the schedule never fires";
const char* const kUnreadableRecord = "Backup status cannot be read: ";
}  // namespace msg

namespace {

constexpr unsigned kWakeUpSeconds = 20;
constexpr unsigned kAfterRunSeconds = 60;
constexpr int kStopGraceMs = 5000;
constexpr int kExitCannotStart = 255;
constexpr int kExitAlreadyRunning = 1;
constexpr int kExitRunFailed = 1;

// The daemon's lock, open for as long as the daemon lives.
UniqueFd daemonLock;

// Why the last wake-up skipped the configuration; empty after a good one.
std::string lastBadConfiguration;

// Reports a configuration line the daemon had to skip on standard output and
// in the daemon log, once for as long as the same fault lasts.
void reportBadConfiguration(const std::string& insFolder, const std::string& reason) {
    if (reason == lastBadConfiguration) {
        return;
    }
    lastBadConfiguration = reason;
    LogFile log(daemonLogPath(insFolder));
    Reporter(std::cout, &log).report(BAD_CONFIGURATION_MESSAGE + reason);
}

// One wake-up: returns true when a backup was run.
bool checkOnce() {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        std::cout << msg::kNoInsFolder << std::endl;
        return false;
    }
    std::string line;
    switch (readFirstLine(insFolder + BACKUP_CONF_FILE, line)) {
        case LineReader::Result::Line:
            break;
        case LineReader::Result::TooLong:
            reportBadConfiguration(insFolder, CONFIGURATION_LINE_TOO_LONG);
            return false;
        default:
            return false;
    }
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    std::string error;
    ScheduleCheck check = checkScheduleLine(line, local, error);
    if (check == ScheduleCheck::Malformed) {
        error.pop_back();  // the parser's message ends with a line feed
        reportBadConfiguration(insFolder, error);
    } else {
        lastBadConfiguration.clear();
    }
    if (check != ScheduleCheck::Due) {
        return false;
    }
    BackupManager manager;
    manager.startBackup();
    return true;
}

// A daemon that is told to end takes the programs it runs along: they lead
// process groups of their own, which no terminal or init system reaches.
void onTermination(int signo) {
    Command::killRunningChild(SIGKILL);
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

void endChildrenWithUs() {
    struct sigaction action = {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signo, &action, nullptr);
    }
}

[[noreturn]] void checkBackupSchedule() {
    endChildrenWithUs();
    // Watches on a thread of its own, so that a run that hangs cannot hide
    // that backups stopped.
    StaleWatch(time(nullptr)).startThread(kWakeUpSeconds);
    for (;;) {
        if (checkOnce()) {
            // Carries the loop past the scheduled minute: one run per minute.
            sleepSeconds(kAfterRunSeconds);
        }
        sleepSeconds(kWakeUpSeconds);
    }
}

// Leaves the terminal: a child in a session of its own, "/" as working
// folder and the standard streams on /dev/null. The parent records the
// child's pid in the pid file and returns; the child never returns.
int detachAndRun(const std::string& pidPath) {
    pid_t child = fork();
    if (child < 0) {
        std::cout << msg::kCannotDetach << std::endl;
        return kExitCannotStart;
    }
    if (child > 0) {
        if (!writePidFile(pidPath, child)) {
            kill(child, SIGKILL);
            std::cout << msg::kCannotDetach << std::endl;
            return kExitCannotStart;
        }
        return 0;
    }
    setsid();
    if (chdir("/") != 0) {
        _exit(kExitCannotStart);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
    checkBackupSchedule();
}

int startDaemon() {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        std::cout << msg::kNoConfiguration << std::endl;
        return 0;
    }
    const std::string pidPath = insFolder + PID_FILE;
    struct stat st;
    if (stat(pidPath.c_str(), &st) != 0 && errno != ENOENT) {
        std::cout << msg::kNoPermission << std::endl;
        return 0;
    }
    // One daemon at a time, however many start at once: the lock is taken
    // before anything else and held by the daemon for its whole life.
    int locked = lockFile(insFolder + DAEMON_LOCK_FILE, daemonLock);
    pid_t recorded = readPidFile(pidPath);
    if (locked == EWOULDBLOCK ||
        (recorded > 0 && recorded != getpid() && isDaemonProcess(recorded))) {
        std::cout << msg::kAlreadyRunning << std::endl;
        return kExitAlreadyRunning;
    }
    std::cout << msg::kStarting << std::endl;
    if (locked != 0) {
        // The install folder is missing or cannot be written to.
        std::cout << msg::kCannotDetach << std::endl;
        return kExitCannotStart;
    }
    if (!BackupManager::isLogSwitchOn()) {
        return detachAndRun(pidPath);
    }
    if (!writePidFile(pidPath, getpid())) {
        std::cout << msg::kCannotDetach << std::endl;
        return kExitCannotStart;
    }
    checkBackupSchedule();
}

// One backup now, in the foreground, as a scheduled run would make it.
// Status 0 only when the run succeeded: every selected role, the set's
// manifest and, for a remote backup, the upload of the set.
int runNow() {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        std::cout << msg::kNoConfiguration << std::endl;
        return kExitRunFailed;
    }
    UniqueFd runLock;
    if (lockFile(runLockPath(insFolder), runLock) == EWOULDBLOCK) {
        std::cout << msg::kRunInProgress << std::endl;
        BackupManager().recordBusyRun();
        return kExitRunFailed;
    }
    endChildrenWithUs();
    BackupManager manager;
    // Without a lock file (an install folder that cannot take one) the run
    // goes on as a scheduled one would.
    manager.startBackup(runLock.valid() ? BackupManager::RunLock::Held
                                        : BackupManager::RunLock::Take);
    return manager.runSucceeded() ? 0 : kExitRunFailed;
}

// What the daemon and its schedule look like now.
// lastStart: when the last recorded run started (0: none); a scheduled
// minute it started in has had its run.
StatusFacts statusFacts(const std::string& insFolder, const BackupSchedule* schedule,
                        time_t lastStart) {
    StatusFacts facts;
    facts.now = time(nullptr);
    const pid_t recorded = readPidFile(insFolder + PID_FILE);
    if (recorded > 0 && recorded != getpid() && isDaemonProcess(recorded)) {
        facts.daemonPid = recorded;
    }
    if (schedule != nullptr) {
        facts.nextRun = nextScheduledRunAfter(*schedule, facts.now, lastStart);
        if (facts.nextRun == 0) {
            facts.noNextRun = msg::kBadSchedule;
        }
    }
    return facts;
}

// Tells the last run and whether backups are recent enough for the
// schedule: status 0 when they are, 1 when not (or the last run failed),
// 2 when no run was ever recorded.
int showStatus() {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        std::cout << msg::kNoConfiguration << std::endl;
        return kStatusNoRecord;
    }
    BackupSchedule schedule;
    const bool scheduled = readConfiguredSchedule(insFolder, schedule);
    RunRecord record;
    const int error = readRunRecord(insFolder, record);
    StatusFacts facts =
        statusFacts(insFolder, scheduled ? &schedule : nullptr, error == 0 ? record.started : 0);
    if (!scheduled) {
        facts.noNextRun = msg::kNoSchedule;
    }
    if (error != 0) {
        std::cout << (error == ENOENT ? msg::kNoRecord + runStatusPath(insFolder)
                                      : msg::kUnreadableRecord + runStatusPath(insFolder) +
                                            ": " + errorText(error))
                  << std::endl;
        RunRecord none;
        const std::string text = formatStatus(none, facts);
        // The daemon and schedule lines, without a run to tell.
        std::cout << text.substr(text.find("Daemon: "));
        // A record that cannot be read is no proof that backups happen.
        return error == ENOENT ? kStatusNoRecord : kStatusStale;
    }
    std::cout << formatStatus(record, facts);
    const std::string type = scheduled ? schedule.backupScheduleType : record.schedule;
    return statusVerdict(&record, facts.now, stalePeriodSeconds(type));
}

int stopDaemon() {
    std::string insFolder;
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        return 0;
    }
    const std::string pidPath = insFolder + PID_FILE;
    if (access(pidPath.c_str(), R_OK) != 0) {
        std::cout << msg::kAlreadyStopped << std::endl;
        return 0;
    }
    pid_t recorded = readPidFile(pidPath);
    unlink(pidPath.c_str());
    if (recorded > 0 && recorded != getpid() && isDaemonProcess(recorded)) {
        stopDaemonProcess(recorded, kStopGraceMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string program = argc > 0 ? argv[0] : DAEMON_NAME;
    if (argc != 2) {
        std::cout << "Usage: " << program << " { start | stop }" << std::endl;
        return 0;
    }
    const std::string verb = argv[1];
    if (equalsIgnoreCase(verb, "start")) {
        return startDaemon();
    }
    if (equalsIgnoreCase(verb, "stop")) {
        return stopDaemon();
    }
    if (equalsIgnoreCase(verb, "run")) {
        return runNow();
    }
    if (equalsIgnoreCase(verb, "status")) {
        return showStatus();
    }
    std::cout << "Usage: " << program << "{ start | stop }" << std::endl;
    return 0;
}
