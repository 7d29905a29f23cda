// What every role of a backup run shares: what it is handed when it is
// made (BackupContext), how its question to the Ovix Server is asked and its
// failures reported (RoleQuestion, askRoleQuestion), the folders of the set
// and the check of non-ASCII domain names. A role class is a plain class
// with:
//   static const RoleQuestion kQuestion;       the action and its messages
//   explicit Role(const BackupContext& context);
//   void readAnswer(const std::vector<std::string>& entries);
//   int run();                                 ROLE_DONE or ROLE_FAILED
// and runBackupRole<Role> asks, reads and runs it.
#ifndef OVIXBACKUP_BACKUPROLE_H
#define OVIXBACKUP_BACKUPROLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "backupset.h"
#include "command.h"
#include "foldercopy.h"
#include "remotetarget.h"
#include "reporter.h"
#include "runsettings.h"

// Results of a role's run.
constexpr int ROLE_DONE = 0;
constexpr int ROLE_FAILED = 1;  // its question failed, or one of its items

// Everything a role needs from the run, fixed when the run starts.
struct BackupContext {
    std::string location;                 // the backup location
    std::string stamp;                    // the run's backup stamp
    std::string insFolder;                // the panel's install folder
    std::string serverIP;                 // the Ovix Server's address
    bool trace = false;                   // print protocol traces (the log switch)
    int stallMs = kNoProgressDeadlineMs;  // how long a dump may go without growing
    const RunSettings* settings = nullptr;
    Reporter* reporter = nullptr;
    RemoteTarget* remote = nullptr;  // a remote run's target, shared by its roles

    // The set root of this run.
    std::string setRoot() const { return backupSetRoot(location, stamp); }
};

// One question of a run to the Ovix Server and how its failures are
// reported: logged text, printed text, and whether printed lines end.
struct RoleQuestion {
    const char* action;
    std::size_t greetingSize;
    const char* noConnectionLog;
    const char* noConnectionPrint;
    bool addressLineEnd;     // the "OvixServer IP = " line printed with a line end
    const char* startLog;    // logged once connected
    const char* startPrint;  // printed once connected; nullptr: nothing
    // Logged with the greeting and printed for an answer that is not the
    // role's (another action, or not XML); nullptr: see readsOtherAnswers.
    const char* invalidPacket;
    bool invalidLineEnd;
    // Without an invalid-packet message: true reads such an answer as one
    // without entries (the role then reports it found nothing); false ends
    // the role with nothing printed and one failure line logged, "Answer
    // from Ovix Server not usable for " and the action.
    bool readsOtherAnswers;
};

// Asks question on a connection of its own. Returns ROLE_DONE with the
// answer's entries (none for an answer read as empty), or ROLE_FAILED after
// reporting why (the first line logged weighed as a failure).
int askRoleQuestion(const BackupContext& context, const RoleQuestion& question,
                    std::vector<std::string>& entries);

template <typename Role>
int runBackupRole(const BackupContext& context) {
    std::vector<std::string> entries;
    if (askRoleQuestion(context, Role::kQuestion, entries) != ROLE_DONE) {
        return ROLE_FAILED;
    }
    Role role(context);
    role.readAnswer(entries);
    return role.run();
}

// Makes the set root of the run and the folders of relative below it (for
// example "db/data"), each a real folder with the set's mode, owned by root;
// folders that exist are opened and adjusted, never followed when they are
// links. On failure prints and logs, as a failure, "Cannot create folder <path>"
// naming the folder that failed, and returns false.
bool makeSetFolders(const BackupContext& context, const char* relative);

// Copies the server's configuration file source into the set's folder under
// name (as confCopyName gives it for source) with mode, and records name
// beside it for the restore. Returns 0, EINVAL for an empty name, or the
// errno value of the failure.
int keepConfCopy(const BackupContext& context, const ConfCopyFolder& folder,
                 const std::string& name, const std::string& source, mode_t mode);

// The log texts of a copy's problems (see refreshFolderCopy), each followed
// by the entry's path: one that vanished meanwhile, one that could not be
// read or written (then ": " and the reason), and one that is no file,
// folder or link.
struct CopyProblemTexts {
    const char* vanished;
    const char* failed;
    const char* special;
};

// A handler that logs, with texts, every entry of the copy of the folder
// source that did not reach it (its path joined to source, control
// characters shown as \xNN); failed (when given) counts the entries that
// could not be read or written. Those are failure lines; an entry that
// vanished or is no file, folder or link is a warning.
CopyProblemHandler logCopyProblems(Reporter& reporter, const std::string& source,
                                   const CopyProblemTexts& texts, long long* failed = nullptr);

// Non-ASCII domain names are kept only when this system can handle them: a
// UTF-8 character set and a name the idn tool converts. ASCII names pass.
bool acceptDomainName(const std::string& name);

// The names of the list that acceptDomainName keeps, in their order; the
// others are dropped without a word.
std::vector<std::string> acceptedDomainNames(std::vector<std::string> names);

// Logs why an answer cannot be used (a failure line), and that the Ovix
// Server's services want a restart.
void logUnusableAnswer(const BackupContext& context, const char* why);

#endif
