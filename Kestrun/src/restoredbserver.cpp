#include "restoredbserver.h"

#include <fcntl.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <utility>

#include "command.h"
#include "extractToken.h"
#include "parallel.h"
#include "reporter.h"
#include "servicescript.h"
#include "setfiles.h"
#include "sysutil.h"

namespace msg {
const char* const kNoServerConnection = "Cannot connect with Ovix Server to get DB info";
const char* const kNoInfo = "No db info received from Ovix Server";
const char* const kRestoring = "Restoring Database Server";
const char* const kNoHandle = "unable to initialize mysql";
const char* const kNoConnection = "Unable to connect to database server";
const char* const kCannotCreate = "Cannot create database";
const char* const kCannotLoad = "Cannot resote database ----- ";
const char* const kCannotSelect = "Cannot change DB ";
const char* const kCannotGrant = "cannot create user -----";
const char* const kDroppedAgain = "Database dropped again, its dump did not load: ";
const char* const kReservedUser = "Database user is reserved, not restored: ";
const char* const kExistingUser = "Database user exists, password left unchanged: ";
const char* const kInterrupted =
    "Database left half loaded by an interrupted restore, made again: ";
}  // namespace msg

namespace {

constexpr unsigned kConnectTimeoutSeconds = 30;

struct MysqlClose {
    void operator()(MYSQL* handle) const { mysql_close(handle); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlClose>;

// An identifier in backquotes, embedded backquotes doubled.
std::string quoteName(const std::string& name) {
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`') {
            quoted += '`';
        }
    }
    return quoted + "`";
}

// A string literal escaped by the client library for this connection.
std::string quoteString(MYSQL* handle, const std::string& text) {
    std::string buffer(text.size() * 2 + 1, '\0');
    unsigned long length =
        mysql_real_escape_string(handle, buffer.data(), text.c_str(), text.size());
    return "'" + buffer.substr(0, length) + "'";
}

bool execute(MYSQL* handle, const std::string& sql) {
    return mysql_real_query(handle, sql.c_str(), sql.size()) == 0;
}

// The hosts from which a database's user reaches it.
const char* const kUserHosts[] = {"%", "localhost"};

// Accounts a restore never touches: the server's own, and the login it
// works with.
bool isReservedUser(const std::string& user, const std::string& admin) {
    if (user.empty() || user == admin) {
        return true;
    }
    for (const char* reserved : {"root", "mysql", "mariadb.sys", "PUBLIC"}) {
        if (equalsIgnoreCase(user, reserved)) {
            return true;
        }
    }
    return false;
}

// A database name as GRANT reads it: "_" and "%" are wildcards there and
// "\" their escape, so each is escaped to stand for itself alone.
std::string grantPattern(const std::string& database) {
    std::string pattern;
    for (char c : database) {
        if (c == '_' || c == '%' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// The session settings a compact dump leaves out: tables in any order,
// rows with 0 in an AUTO_INCREMENT column as they were, TIMESTAMP values in
// UTC as they were written.
const char* const kLoadSettings =
    "SET FOREIGN_KEY_CHECKS=0, UNIQUE_CHECKS=0, SQL_MODE='NO_AUTO_VALUE_ON_ZERO', "
    "TIME_ZONE='+00:00'";

// Opens a dump to be loaded: a regular file reached without a link.
UniqueFd openDump(const std::string& setFolder, const std::string& name) {
    UniqueFd fd;
    struct stat st;
    if (openSetFile(setFolder, SET_DB_DATA_FOLDER "/" + name, fd, &st) != 0 || st.st_size == 0) {
        return UniqueFd();
    }
    // The client reads it blocking.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The accounts (user and host) of the server, "user@host" each.
std::set<std::string> existingAccounts(MYSQL* handle) {
    std::set<std::string> accounts;
    if (!execute(handle, "SELECT User, Host FROM mysql.user")) {
        return accounts;
    }
    MYSQL_RES* result = mysql_store_result(handle);
    if (result == nullptr) {
        return accounts;
    }
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        unsigned long* lengths = mysql_fetch_lengths(result);
        accounts.insert(std::string(row[0], lengths[0]) + "@" + std::string(row[1], lengths[1]));
    }
    mysql_free_result(result);
    return accounts;
}

// A table a restore keeps in each database it creates until the dump has
// loaded: a database that still holds it was left half loaded by a restore
// that was interrupted, and is made afresh by the next one.
const char* const kLoadingMarker = "ovixrestore_loading";

std::string loadingMarker(const std::string& database) {
    return quoteName(database) + "." + quoteName(kLoadingMarker);
}

// The statement that creates a database with its defaults, when its dump
// named them (the names are character set names, quoted all the same).
std::string createStatement(const std::string& name, const DatabaseDefaults* defaults) {
    std::string sql = "CREATE DATABASE " + quoteName(name);
    if (defaults != nullptr) {
        sql += " CHARACTER SET " + quoteName(defaults->charset) + " COLLATE " +
               quoteName(defaults->collation);
    }
    return sql;
}

bool hasLoadingMarker(MYSQL* handle, const std::string& database) {
    if (!execute(handle, "SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                             quoteString(handle, database) + " AND TABLE_NAME = '" +
                             kLoadingMarker + "'")) {
        return false;
    }
    MYSQL_RES* result = mysql_store_result(handle);
    if (result == nullptr) {
        return false;
    }
    const bool found = mysql_fetch_row(result) != nullptr;
    mysql_free_result(result);
    return found;
}

}  // namespace

bool readDumpDefaults(const std::string& setFolder, const std::string& name,
                      DatabaseDefaults& defaults) {
    UniqueFd fd;
    if (openSetFile(setFolder, SET_DB_DATA_FOLDER "/" + name, fd) != 0) {
        return false;
    }
    // A first line longer than the longest such line is something else.
    LineReader reader(std::move(fd), kMaxDumpDefaultsLine);
    std::string line;
    return reader.next(line) == LineReader::Result::Line && readDumpDefaultsLine(line, defaults);
}

RestoreDBServer::RestoreDBServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)) {}

int RestoreDBServer::readAnswer(const ServerAnswer& answer) {
    if (!answer.connected) {
        context.reporter.print(msg::kNoServerConnection);
        return ROLE_SKIPPED;
    }
    DatabaseAnswer databases = readDatabaseAnswer(answer.entries);
    if (!databases.received) {
        context.reporter.print(msg::kNoInfo);
        return ROLE_SKIPPED;
    }
    instances = std::move(databases.instances);
    return ROLE_OK;
}

int RestoreDBServer::restoreInstances() {
    context.reporter.print(msg::kRestoring);
    int status = ROLE_OK;
    for (const DatabaseInstance& instance : instances) {
        if (!instance.complete) {
            // Settings the Ovix Server could not give, as a missing answer.
            context.reporter.print(MSG_INCOMPLETE_INSTANCE + instance.host);
            continue;
        }
        if (restoreDatabaseServer(instance.host, instance.port, instance.admin, instance.password,
                                  instance.databases) != DB_RESTORE_DONE) {
            status = ROLE_FAILED;
        }
    }
    return status;
}

int RestoreDBServer::restoreDatabaseServer(const std::string& dbServer, int port,
                                           const std::string& dbAdmin, const std::string& password,
                                           const std::vector<std::string>& database) {
    runServiceCommand(
        serviceSetting(context.panelConfFile, "DatabaseServiceName", DEFAULT_DATABASE_SERVICE),
        "restart");

    MysqlHandle handle(mysql_init(nullptr));
    if (!handle) {
        context.reporter.print(msg::kNoHandle);
        return DB_RESTORE_NO_SERVER;
    }
    mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(handle.get(), dbServer.c_str(), dbAdmin.c_str(), password.c_str(),
                           nullptr, static_cast<unsigned>(port), nullptr, 0) == nullptr) {
        context.reporter.print(msg::kNoConnection);
        return DB_RESTORE_NO_SERVER;
    }
    // Accounts that were there before this restore keep their passwords.
    const std::set<std::string> before = existingAccounts(handle.get());
    // Dumps are loaded a few at a time by clients of their own; the
    // connection's work (create, drop, grant) and what is printed stay on
    // this thread, database after database in the order of the list.
    std::vector<Reporter> told(database.size());
    std::vector<int> outcome(database.size(), DB_RESTORE_DONE);
    std::vector<char> tried(database.size(), 0);  // created, and its dump given to the client
    std::vector<char> loaded(database.size(), 0);
    runInOrder(
        database.size(), parallelWorkers(),
        [&](std::size_t i) {
            return createDatabase(handle.get(), splitDatabaseEntry(database[i]).database, told[i],
                                  outcome[i]);
        },
        [&](std::size_t i) {
            Command::setThreadTimeoutReporter(&told[i]);
            loaded[i] = loadDump(dbServer, port, dbAdmin, password,
                                 splitDatabaseEntry(database[i]).database);
            Command::setThreadTimeoutReporter(nullptr);
            tried[i] = 1;
        },
        [&](std::size_t i) {
            told[i].replayTo(context.reporter);
            if (tried[i] != 0) {
                outcome[i] =
                    finishDatabase(handle.get(), database[i], loaded[i] != 0, dbAdmin, before);
            }
        });
    for (int each : outcome) {
        if (each != DB_RESTORE_DONE) {
            return DB_RESTORE_FAILED;
        }
    }
    return DB_RESTORE_DONE;
}

bool RestoreDBServer::createDatabase(MYSQL* handle, const std::string& name, Reporter& reporter,
                                     int& result) {
    // A dump is read from <set>/db/data/<name>: a name that could leave that
    // folder is no database of ours.
    if (!isSafeSetFileName(name)) {
        reporter.print(msg::kCannotCreate + name, false);
        result = DB_RESTORE_FAILED;
        return false;
    }
    DatabaseDefaults defaults;
    const std::string create = createStatement(
        name, readDumpDefaults(context.setFolder, name, defaults) ? &defaults : nullptr);
    bool created = execute(handle, create);
    // Why it was refused is read before anything else asks the server: the
    // next query answers in its place.
    bool existed = !created && mysql_errno(handle) == ER_DB_CREATE_EXISTS;
    if (existed && hasLoadingMarker(handle, name)) {
        reporter.print(msg::kInterrupted + name);
        existed = false;
        created = execute(handle, "DROP DATABASE " + quoteName(name)) && execute(handle, create);
    }
    if (!created) {
        // An existing database is left untouched: neither loaded nor granted.
        reporter.print(msg::kCannotCreate + name, false);
        result = existed ? DB_RESTORE_DONE : DB_RESTORE_FAILED;
        return false;
    }
    // Marked until its dump has loaded (finishDatabase takes the mark away).
    if (!execute(handle, "CREATE TABLE " + loadingMarker(name) + " (loading INT)")) {
        reporter.print(msg::kCannotCreate + name, false);
        execute(handle, "DROP DATABASE " + quoteName(name));
        result = DB_RESTORE_FAILED;
        return false;
    }
    return true;
}

int RestoreDBServer::finishDatabase(MYSQL* handle, const std::string& entry, bool loaded,
                                    const std::string& dbAdmin,
                                    const std::set<std::string>& accountsBefore) {
    const DatabaseEntry names = splitDatabaseEntry(entry);
    const std::string& name = names.database;
    if (!loaded || !execute(handle, "DROP TABLE " + loadingMarker(name))) {
        context.reporter.print(msg::kCannotLoad + name, false);
        // Created by this restore and half loaded at best: gone again, so
        // that a restore from a mended dump can create it afresh.
        if (execute(handle, "DROP DATABASE " + quoteName(name))) {
            context.reporter.print("");
            context.reporter.print(msg::kDroppedAgain + name);
        }
        return DB_RESTORE_FAILED;
    }
    if (mysql_select_db(handle, name.c_str()) != 0) {
        context.reporter.print(msg::kCannotSelect + name);
        return DB_RESTORE_FAILED;
    }
    return grantUser(handle, name, names.user, dbAdmin, accountsBefore);
}

bool RestoreDBServer::loadDump(const std::string& dbServer, int port, const std::string& dbAdmin,
                               const std::string& password, const std::string& name) const {
    UniqueFd dump = openDump(context.setFolder, name);
    if (!dump.valid()) {
        return false;
    }
    const int input = dump.get();
    int status = Command(MYSQL_CLIENT_PATH)
                     // A dump is data: the client's own commands (shell,
                     // files) are refused in it.
                     .arg("--sandbox")
                     .args({"-h", dbServer, "-u", dbAdmin})
                     .arg("--port=" + std::to_string(port))
                     .arg("--database=" + name)
                     // Dumps are utf8mb4 text and say so nowhere.
                     .arg("--default-character-set=utf8mb4")
                     .arg(std::string("--init-command=") + kLoadSettings)
                     .setEnv("MYSQL_PWD", password)
                     .stdinFromFd(input)
                     // The client reads the dump through the same file
                     // offset: a load that stops reading has stalled.
                     .noProgressDeadline(
                         kNoProgressDeadlineMs,
                         [input] { return static_cast<long long>(::lseek(input, 0, SEEK_CUR)); })
                     .run();
    return status == 0;
}

// The user gets all privileges on the database from any host and from
// localhost. An account this restore creates gets the user's name as
// password; one that was there before keeps its own; the server's own
// accounts and the administrator's login are never given anything.
int RestoreDBServer::grantUser(MYSQL* handle, const std::string& database, const std::string& user,
                               const std::string& dbAdmin,
                               const std::set<std::string>& accountsBefore) {
    if (isReservedUser(user, dbAdmin)) {
        context.reporter.print(msg::kReservedUser + user);
        return DB_RESTORE_FAILED;
    }
    const std::string password = quoteString(handle, user);
    bool existed = false;
    for (const char* host : kUserHosts) {
        const std::string account = quoteString(handle, user) + "@" + quoteString(handle, host);
        bool created = accountsBefore.count(user + "@" + host) == 0;
        existed = existed || !created;
        if ((created &&
             (!execute(handle, "CREATE USER IF NOT EXISTS " + account) ||
              !execute(handle, "ALTER USER " + account + " IDENTIFIED BY " + password))) ||
            !execute(handle, "GRANT ALL PRIVILEGES ON " + quoteName(grantPattern(database)) +
                                 ".* TO " + account)) {
            context.reporter.print(msg::kCannotGrant + user);
            return DB_RESTORE_FAILED;
        }
    }
    if (existed) {
        context.reporter.print(msg::kExistingUser + user);
    }
    return DB_RESTORE_DONE;
}
