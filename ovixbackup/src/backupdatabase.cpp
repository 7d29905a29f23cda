#include "backupdatabase.h"

#include <unistd.h>

#include <cctype>

#include "command.h"
#include "fileops.h"
#include "ovixserver.h"
#include "pendingfile.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get DB info";
const char* const kBackingUp = "Backingup Database Server";
const char* const kNoDatabaseInfo = "No db info received from Ovix Server";
const char* const kCannotBackup = "Cannot backup database ";
}  // namespace msg

namespace {

// Dumps wait here until they are complete; the name cannot collide with the
// dump of another database of the same folder while it is written.
const char* const kDumpTempPrefix = ".dump-";
constexpr mode_t kDumpMode = 0600;

// Dumps of an earlier run that was killed while dumping: only this role's
// own temporary names, and only files. The run lock makes sure that no other
// run is writing them.
void removeDumpLeftovers(const std::string& dataFolder) {
    std::vector<std::string> names;
    listFolder(dataFolder, names);
    for (const std::string& name : names) {
        FileInfo info;
        const std::string path = dataFolder + "/" + name;
        if (isDumpLeftover(name) && readFileInfo(path, info) == 0 &&
            info.type == FileType::Regular) {
            ::unlink(path.c_str());
        }
    }
}

}  // namespace

bool isDumpLeftover(const std::string& name) {
    const std::string prefix = kDumpTempPrefix;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// An answer that is not the role's reads as one without database
// information, which run() reports.
const RoleQuestion BackupDatabase::kQuestion = {
    ACTION_SERVER_DATABASES,  // action
    kGreetingSize,            // greetingSize
    msg::kNoConnection,       // noConnectionLog
    msg::kNoConnection,       // noConnectionPrint
    true,                     // addressLineEnd
    msg::kBackingUp,          // startLog
    nullptr,                  // startPrint
    nullptr,                  // invalidPacket
    true,                     // invalidLineEnd
    true,                     // readsOtherAnswers
};

BackupDatabase::BackupDatabase(const BackupContext& runContext, DatabaseTools programs)
    : context(runContext), tools(std::move(programs)), targetPath(runContext.location) {}

void BackupDatabase::readAnswer(const std::vector<std::string>& entries) {
    answer = readDatabaseAnswer(entries);
}

int BackupDatabase::run() {
    if (!answer.received) {
        context.reporter->report(msg::kNoDatabaseInfo);
        return ROLE_FAILED;
    }
    int result = ROLE_DONE;
    for (DatabaseInstance& instance : answer.instances) {
        if (!instance.complete) {
            context.reporter->log(MSG_INCOMPLETE_INSTANCE + instance.host);
            result = ROLE_FAILED;
            continue;
        }
        if (backupDatabaseServer(instance.host, instance.port, instance.admin, instance.password,
                                 instance.databases) != DB_BACKUP_DONE) {
            result = ROLE_FAILED;
        }
    }
    return result;
}

int BackupDatabase::backupDatabaseServer(std::string HostName, int port, std::string AdminName,
                                         std::string AdminPassword,
                                         std::vector<std::string>& database) {
    // The service's answer does not matter: a server that is down makes every
    // dump fail, and each failure is logged.
    Command(tools.serviceScript).arg("start").deadline(kServiceScriptDeadlineMs).run();

    const std::string root = backupSetRoot(targetPath, context.stamp);
    const std::string dataFolder = setPath(root, SET_DB_DATA_FOLDER);
    if (!makeSetFolders(context, SET_DB_DATA_FOLDER)) {
        return DB_BACKUP_NO_FOLDER;
    }
    removeDumpLeftovers(dataFolder);
    int result = DB_BACKUP_DONE;
    for (const std::string& entry : database) {
        const std::string name = splitDatabaseEntry(entry).database;
        // A name that looks like a dump being written would be taken for
        // the leftover of a killed run.
        if (!isSafeSetFileName(name) || isDumpLeftover(name) ||
            !dumpDatabase(dataFolder, name, HostName, port, AdminName, AdminPassword)) {
            context.reporter->report(msg::kCannotBackup + entry);
            result = DB_BACKUP_FAILED;
        }
    }
    return result;
}

bool BackupDatabase::dumpDatabase(const std::string& dataFolder, const std::string& name,
                                  const std::string& HostName, int port,
                                  const std::string& AdminName, const std::string& AdminPassword) {
    // The dump goes to a temporary file first, so a failed dump never
    // replaces the good dump of an earlier run of the same day.
    PendingFile dump;
    if (!dump.open(dataFolder + "/" + name, kDumpMode, kDumpTempPrefix)) {
        return false;
    }
    int status =
        Command(tools.dumpProgram)
            .arg("--result-file=" + dump.tempPath())
            .args({"--compact", "--force", "-n", "--add-drop-table"})
            // A compact dump names no character set: pin the one
            // that holds every text, and restores load it with it.
            .arg("--default-character-set=utf8mb4")
            .args({"-h", HostName, "-u", AdminName, "--port=" + std::to_string(port)})
            .args({"--databases", "--", name})
            .setEnv("MYSQL_PWD", AdminPassword)
            // A server that accepts and never answers, or stops
            // answering, leaves the file as it is.
            .noProgressDeadline(context.stallMs, [&dump] { return fileSize(dump.tempPath()); })
            .run();
    return status == 0 && dump.commit("");
}
