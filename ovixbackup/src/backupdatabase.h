// The database role of a backup run: asks the Ovix Server for the database
// server instances and, for each, dumps every database of its list into the
// set's db/data folder, one SQL file per database.
#ifndef OVIXBACKUP_BACKUPDATABASE_H
#define OVIXBACKUP_BACKUPDATABASE_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backuprole.h"
#include "dumpdefaults.h"
#include "serveranswers.h"

// Results of backupDatabaseServer.
constexpr int DB_BACKUP_DONE = 0;       // every database of the list dumped
constexpr int DB_BACKUP_NO_FOLDER = 1;  // a folder of the set could not be created
constexpr int DB_BACKUP_FAILED = 2;     // at least one database was not dumped

#define MYSQLDUMP_PATH "/usr/bin/mysqldump"
#define MYSQL_CLIENT_PATH "/usr/bin/mysql"
#define MYSQL_SERVICE_SCRIPT "/etc/init.d/mysqld"

// The programs the role runs; tests put stand-ins in their place.
struct DatabaseTools {
    std::string dumpProgram = MYSQLDUMP_PATH;
    std::string clientProgram = MYSQL_CLIENT_PATH;
    std::string serviceScript = MYSQL_SERVICE_SCRIPT;
};

// Where one database server instance is reached.
struct DatabaseServer {
    std::string host;
    int port = 0;
    std::string admin;
    std::string password;
};

// Reads the client's batch output of hexadecimal names, one a line, into
// names; false when a line is anything else.
bool parseHexNames(const std::string& output, std::set<std::string>& names);

// Reads the client's batch output of databases' defaults, one database a
// line: its name in hexadecimal, its character set and its collation,
// separated by tabs. Each such line goes into defaults by name; a line that
// is anything else (a name that is no character set name among them) names
// no database, whose dump then goes without its defaults.
void parseDatabaseDefaults(const std::string& output,
                           std::map<std::string, DatabaseDefaults>& defaults);

// True when a dump's error output says that the login may not read events
// or routines (and it did connect): the dump can be made without them.
bool lacksRoutinePrivilege(const std::string& errors);

// True for the name of a dump being written (or left by a run that was
// killed): ".dump-" and six letters or digits.
bool isDumpLeftover(const std::string& name);

class BackupDatabase {
public:
    static const RoleQuestion kQuestion;

    explicit BackupDatabase(const BackupContext& context, DatabaseTools tools = {});

    void readAnswer(const std::vector<std::string>& entries);

    // Backs up every complete instance of the answer; an incomplete one is
    // logged by its host alone. ROLE_FAILED when the answer held no database
    // information or any database was not dumped.
    int run();

    // Dumps every database of the list (entries "name" or "name:anything")
    // from the server at HostName:port into <set>/db/data/<name>, as many at
    // a time as parallelWorkers() says; what each dump tells is printed and
    // logged whole, in the order of the list. Each dump begins with the line
    // of its database's defaults (dumpDefaultsLine), as the server told
    // them before the dumps. A dump replaces the file of an earlier run only
    // when it succeeded. The password reaches the client and the dump tool
    // through their environment, never their command line.
    int backupDatabaseServer(std::string HostName, int port, std::string AdminName,
                             std::string AdminPassword, std::vector<std::string>& database);

private:
    // The databases of the server that hold a table which is not InnoDB.
    // 0 when the server told, else the failure (COMMAND_TIMED_OUT when it
    // did not answer in time).
    int lockingDatabases(const DatabaseServer& server, std::set<std::string>& names);
    // The default character set and collation of the server's databases, by
    // name. 0 when the server told, else the failure.
    int databaseDefaults(const DatabaseServer& server,
                         std::map<std::string, DatabaseDefaults>& defaults);
    // Runs one query with the client, as the administrator; output receives
    // its rows in batch form. The client's status.
    int clientQuery(const DatabaseServer& server, const char* query, std::string& output);
    // Dumps one database; snapshot dumps it in one transaction without locks,
    // defaults (nullptr when unknown) head the dump. Runs beside the dumps of
    // other databases: it tells reporter alone and changes nothing of the
    // role.
    bool dumpDatabase(const std::string& dataFolder, const std::string& name,
                      const DatabaseServer& server, bool snapshot, const DatabaseDefaults* defaults,
                      Reporter& reporter) const;
    // One run of the dump tool, its output after the line of defaults;
    // errors receives what it said.
    int runDump(const std::string& dataFolder, const std::string& name,
                const DatabaseServer& server, bool snapshot, bool routines,
                const DatabaseDefaults* defaults, std::string& errors) const;

    const BackupContext& context;
    DatabaseTools tools;
    std::string targetPath;  // the backup location
    DatabaseAnswer answer;
};

#endif
