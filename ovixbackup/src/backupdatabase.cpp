#include "backupdatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>

#include "command.h"
#include "fileops.h"
#include "ovixserver.h"
#include "parallel.h"
#include "pendingfile.h"
#include "sysutil.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get DB info";
const char* const kBackingUp = "Backingup Database Server";
const char* const kNoDatabaseInfo = "No db info received from Ovix Server";
const char* const kCannotBackup = "Cannot backup database ";
const char* const kWithoutRoutines =
    "Database backed up without routines or events (no privilege): ";
const char* const kWithoutDefaults =
    "Database backed up without its character set and collation (not read): ";
}  // namespace msg

namespace {

// Dumps wait here until they are complete; the name cannot collide with the
// dump of another database of the same folder while it is written.
const char* const kDumpTempPrefix = ".dump-";
constexpr mode_t kDumpMode = 0600;

// The databases that hold a table which is not transactional, as
// hexadecimal names, one a line: such a database is dumped under locks, the
// others as one consistent snapshot without any.
const char* const kLockingDatabasesQuery =
    "SELECT DISTINCT HEX(TABLE_SCHEMA) FROM information_schema.TABLES "
    "WHERE TABLE_TYPE = 'BASE TABLE' AND (ENGINE IS NULL OR ENGINE <> 'InnoDB')";

// Every database's default character set and collation, its name in
// hexadecimal: a dump creates no database, so they would be lost.
const char* const kDefaultsQuery =
    "SELECT HEX(SCHEMA_NAME), DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME "
    "FROM information_schema.SCHEMATA";

constexpr std::size_t kDumpErrorLimit = 1024 * 1024;

// Decodes a name the server gave in hexadecimal; false when hex is not
// hexadecimal digits in pairs.
bool decodeHexName(const std::string& hex, std::string& name) {
    if (hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        return false;
    }
    name.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return true;
}

}  // namespace

bool parseHexNames(const std::string& output, std::set<std::string>& names) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::string name;
        if (!decodeHexName(line, name)) {
            return false;
        }
        names.insert(name);
    }
    return true;
}

void parseDatabaseDefaults(const std::string& output,
                           std::map<std::string, DatabaseDefaults>& defaults) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find('\t');
        if (first == std::string::npos) {
            continue;
        }
        const std::size_t second = line.find('\t', first + 1);
        std::string name;
        if (second == std::string::npos || !decodeHexName(line.substr(0, first), name)) {
            continue;
        }
        const DatabaseDefaults read{line.substr(first + 1, second - first - 1),
                                    line.substr(second + 1)};
        if (isCharsetName(read.charset) && isCharsetName(read.collation)) {
            defaults[name] = read;
        }
    }
}

bool lacksRoutinePrivilege(const std::string& errors) {
    std::string lower;
    for (char c : errors) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower.find("when trying to connect") != std::string::npos ||
        lower.find("denied") == std::string::npos) {
        return false;
    }
    for (const char* what :
         {"show events", "event", "routine", "procedure", "function", "mysql.proc"}) {
        if (lower.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool isDumpLeftover(const std::string& name) {
    return isPendingName(name, kDumpTempPrefix);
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
        context.reporter->failure(msg::kNoDatabaseInfo);
        return ROLE_FAILED;
    }
    int result = ROLE_DONE;
    for (DatabaseInstance& instance : answer.instances) {
        if (!instance.complete) {
            context.reporter->log(MSG_INCOMPLETE_INSTANCE + instance.host, Severity::Failure);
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
    // Dumps of an earlier run killed while dumping; the run lock makes sure
    // no other run is writing them.
    removeLeftovers(dataFolder, kDumpTempPrefix);
    const DatabaseServer server{HostName, port, AdminName, AdminPassword};
    std::set<std::string> locking;
    std::map<std::string, DatabaseDefaults> defaults;
    const int asked = lockingDatabases(server, locking);
    int result = DB_BACKUP_DONE;
    if (asked == COMMAND_TIMED_OUT || databaseDefaults(server, defaults) == COMMAND_TIMED_OUT) {
        // A server that does not answer this would hold every dump as long.
        for (const std::string& entry : database) {
            context.reporter->failure(msg::kCannotBackup + entry);
        }
        return DB_BACKUP_FAILED;
    }
    const bool lockingKnown = asked == 0;
    // Databases are dumped a few at a time; what each dump tells is kept
    // apart and told whole, in the order of the list, by this thread.
    std::vector<Reporter> told(database.size());
    std::vector<char> dumped(database.size(), 0);
    runInOrder(
        database.size(), parallelWorkers(),
        [&](std::size_t i) {
            const std::string name = splitDatabaseEntry(database[i]).database;
            // A name that looks like a dump being written would be taken for
            // the leftover of a killed run.
            return isSafeSetFileName(name) && !isDumpLeftover(name);
        },
        [&](std::size_t i) {
            const std::string name = splitDatabaseEntry(database[i]).database;
            const auto found = defaults.find(name);
            Command::setThreadTimeoutReporter(&told[i]);
            dumped[i] =
                dumpDatabase(dataFolder, name, server, lockingKnown && locking.count(name) == 0,
                             found == defaults.end() ? nullptr : &found->second, told[i]);
            Command::setThreadTimeoutReporter(nullptr);
        },
        [&](std::size_t i) {
            told[i].replayTo(*context.reporter);
            if (dumped[i] == 0) {
                context.reporter->failure(msg::kCannotBackup + database[i]);
                result = DB_BACKUP_FAILED;
            }
        });
    return result;
}

int BackupDatabase::lockingDatabases(const DatabaseServer& server, std::set<std::string>& names) {
    std::string output;
    int status = clientQuery(server, kLockingDatabasesQuery, output);
    if (status == 0 && !parseHexNames(output, names)) {
        return COMMAND_OUTPUT_TOO_LARGE;  // not what was asked: assume locks are needed
    }
    return status;
}

int BackupDatabase::databaseDefaults(const DatabaseServer& server,
                                     std::map<std::string, DatabaseDefaults>& defaults) {
    std::string output;
    const int status = clientQuery(server, kDefaultsQuery, output);
    if (status == 0) {
        parseDatabaseDefaults(output, defaults);
    }
    return status;
}

int BackupDatabase::clientQuery(const DatabaseServer& server, const char* query,
                                std::string& output) {
    return Command(tools.clientProgram)
        .args({"-h", server.host, "-u", server.admin})
        .arg("--port=" + std::to_string(server.port))
        .args({"--batch", "--skip-column-names", "-e", query})
        .setEnv("MYSQL_PWD", server.password)
        .captureOutput(&output)
        .deadline(context.stallMs)
        .run();
}

bool BackupDatabase::dumpDatabase(const std::string& dataFolder, const std::string& name,
                                  const DatabaseServer& server, bool snapshot,
                                  const DatabaseDefaults* defaults, Reporter& reporter) const {
    std::string errors;
    int status = runDump(dataFolder, name, server, snapshot, true, defaults, errors);
    if (status != 0 && status != COMMAND_TIMED_OUT && lacksRoutinePrivilege(errors)) {
        // Reading events (or routines) takes privileges the login may lack:
        // the tables are worth more than a failed dump.
        status = runDump(dataFolder, name, server, snapshot, false, defaults, errors);
        if (status == 0) {
            reporter.log(msg::kWithoutRoutines + name, Severity::Warning);
        }
    }
    if (status == 0 && defaults == nullptr) {
        // Restored, the database gets the server's defaults.
        reporter.log(msg::kWithoutDefaults + name, Severity::Warning);
    }
    return status == 0;
}

int BackupDatabase::runDump(const std::string& dataFolder, const std::string& name,
                            const DatabaseServer& server, bool snapshot, bool routines,
                            const DatabaseDefaults* defaults, std::string& errors) const {
    // The dump goes to a temporary file first, so a failed dump never
    // replaces the good dump of an earlier run of the same day.
    PendingFile dump;
    if (!dump.open(dataFolder + "/" + name, kDumpMode, kDumpTempPrefix)) {
        return COMMAND_NOT_STARTED;
    }
    // The dump creates no database (-n): what the database was created with
    // heads it, and the dump tool writes after it through the same offset
    // (its own result file would be truncated when it opens it).
    if (!writeAll(dump.fd(), defaults == nullptr ? "" : dumpDefaultsLine(*defaults))) {
        return COMMAND_NOT_STARTED;
    }
    Command command(tools.dumpProgram);
    command
        .args({"--compact", "--force", "-n", "--add-drop-table"})
        // Compact output without the table locks and deferred index builds
        // that --compact drops: a MyISAM table then loads with its key
        // blocks written once and its indexes built by sorting, as fast as
        // the dump tool's default output.
        .args({"--add-locks", "--disable-keys"})
        // A compact dump names no character set: pin the one that holds
        // every text, and restores load it with it.
        .arg("--default-character-set=utf8mb4");
    if (snapshot) {
        // Every table is transactional: one consistent view, and the sites
        // go on writing meanwhile.
        command.arg("--single-transaction");
    }
    if (routines) {
        command.args({"--routines", "--events"});
    }
    int status =
        command.args({"-h", server.host, "-u", server.admin})
            .arg("--port=" + std::to_string(server.port))
            .args({"--databases", "--", name})
            .setEnv("MYSQL_PWD", server.password)
            .stdoutToFd(dump.fd())
            .captureErrors(&errors, kDumpErrorLimit)
            // A server that accepts and never answers, or stops
            // answering, leaves the file as it is.
            .noProgressDeadline(context.stallMs,
                                [&dump] {
                                    // Starts writing what the dump wrote so far
                                    // to disk, so that making it durable at the
                                    // end has little left to wait for.
                                    ::sync_file_range(dump.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
                                    return fileSize(dump.tempPath());
                                })
            .run();
    if (status == 0 && !dump.commit("")) {
        return COMMAND_NOT_STARTED;
    }
    return status;
}
