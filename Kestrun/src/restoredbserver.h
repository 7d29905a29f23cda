// The database role of a restore: takes the database server instances and
// their databases from the Ovix Server, recreates each database of an
// instance from its dump in the backup set and gives the database's user its
// privileges back.
#ifndef KESTRUN_RESTOREDBSERVER_H
#define KESTRUN_RESTOREDBSERVER_H

#include <set>
#include <string>
#include <vector>

#include "backupset.h"
#include "dumpdefaults.h"
#include "restorecontext.h"
#include "serveranswers.h"

// Results of restoreDatabaseServer.
constexpr int DB_RESTORE_DONE = 0;        // every database restored (or there already)
constexpr int DB_RESTORE_NO_SERVER = -1;  // no client handle, or no connection
constexpr int DB_RESTORE_FAILED = 1;      // a database or its user could not be restored

#define MYSQL_CLIENT_PATH "/usr/bin/mysql"
#define DEFAULT_DATABASE_SERVICE "/etc/init.d/mysqld"

typedef struct st_mysql MYSQL;

// The defaults of the database whose dump is <set>/db/data/<name>, from the
// dump's first line (see dumpdefaults.h). False, defaults untouched, when
// the dump cannot be opened as a regular file or its first line is not
// exactly such a line (a dump made before the line was written).
bool readDumpDefaults(const std::string& setFolder, const std::string& name,
                      DatabaseDefaults& defaults);

class RestoreDBServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Database Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_DB_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Database Server Backup";
    static constexpr const char* kAction = ACTION_SERVER_DATABASES;

    explicit RestoreDBServer(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    // Takes the instances and their databases. ROLE_FAILED, with its
    // message, when there was no answer or it names none.
    int readAnswer(const ServerAnswer& answer);
    // Calls restoreDatabaseServer for every complete instance, in the order
    // of the answer, and names the host of every incomplete one. ROLE_OK, or
    // ROLE_FAILED when an instance was incomplete or could not be reached.
    int restoreInstances();

    // Restarts the database service (DatabaseServiceName of the panel
    // configuration), connects to dbServer:port as dbAdmin and, for every
    // entry "database:user" (or "database" for both), creates the database
    // with the character set and collation its dump names (readDumpDefaults;
    // else the server's), loads its dump <set>/db/data/<database> with the
    // mysql client and grants the user all privileges on it, from any host
    // and from localhost, with the user name as password. The administrator
    // password reaches the client in its environment, never its command line.
    // DB_RESTORE_DONE once the server was reached, else DB_RESTORE_NO_SERVER.
    int restoreDatabaseServer(const std::string& dbServer, int port, const std::string& dbAdmin,
                              const std::string& password,
                              const std::vector<std::string>& database);

private:
    // The steps of one entry "database:user" of the list; see
    // restoreDatabaseServer. createDatabase checks the name and creates the
    // database, telling reporter; false (result set) when there is nothing
    // to load: DB_RESTORE_DONE for a database that existed (left
    // untouched), else DB_RESTORE_FAILED.
    bool createDatabase(MYSQL* handle, const std::string& name, Reporter& reporter, int& result);
    // After the load: drops a database whose dump did not load, else grants
    // its user. A DB_RESTORE_ result.
    int finishDatabase(MYSQL* handle, const std::string& entry, bool loaded,
                       const std::string& dbAdmin, const std::set<std::string>& accountsBefore);
    // Loads the set's dump of name with the mysql client; false when it is
    // missing, empty, not a regular file, or did not load. Runs beside the
    // loads of other databases: it uses nothing of the role but the set.
    bool loadDump(const std::string& dbServer, int port, const std::string& dbAdmin,
                  const std::string& password, const std::string& name) const;
    int grantUser(MYSQL* handle, const std::string& database, const std::string& user,
                  const std::string& dbAdmin, const std::set<std::string>& accountsBefore);

    RestoreContext context;
    std::vector<DatabaseInstance> instances;
};

#endif
