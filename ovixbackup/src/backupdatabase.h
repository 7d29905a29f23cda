// The database role of a backup run: asks the Ovix Server for the database
// server instances and, for each, dumps every database of its list into the
// set's db/data folder, one SQL file per database.
#ifndef OVIXBACKUP_BACKUPDATABASE_H
#define OVIXBACKUP_BACKUPDATABASE_H

#include <string>
#include <vector>

#include "backuprole.h"
#include "serveranswers.h"

// Results of backupDatabaseServer.
constexpr int DB_BACKUP_DONE = 0;       // every database of the list dumped
constexpr int DB_BACKUP_NO_FOLDER = 1;  // a folder of the set could not be created
constexpr int DB_BACKUP_FAILED = 2;     // at least one database was not dumped

#define MYSQLDUMP_PATH "/usr/bin/mysqldump"
#define MYSQL_SERVICE_SCRIPT "/etc/init.d/mysqld"

// The programs the role runs; tests put stand-ins in their place.
struct DatabaseTools {
    std::string dumpProgram = MYSQLDUMP_PATH;
    std::string serviceScript = MYSQL_SERVICE_SCRIPT;
};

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
    // from the server at HostName:port into <set>/db/data/<name>. A dump
    // replaces the file of an earlier run only when it succeeded. The
    // password reaches the dump tool through its environment, never its
    // command line.
    int backupDatabaseServer(std::string HostName, int port, std::string AdminName,
                             std::string AdminPassword, std::vector<std::string>& database);

private:
    bool dumpDatabase(const std::string& dataFolder, const std::string& name,
                      const std::string& HostName, int port, const std::string& AdminName,
                      const std::string& AdminPassword);

    const BackupContext& context;
    DatabaseTools tools;
    std::string targetPath;  // the backup location
    DatabaseAnswer answer;
};

#endif
