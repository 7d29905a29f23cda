// Dumps databases as a backup run does, for bench/database_dump.py:
//   database_dump_tool LOCATION HOST PORT ADMIN DATABASE...
// calls BackupDatabase::backupDatabaseServer into LOCATION's set of a fixed
// day and prints "SET <set folder>". The administrator password comes from
// OVIX_BENCH_DB_PASSWORD (never the command line). The database service
// script is /bin/true: the bench times the dumps, not a service start.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "backupdatabase.h"
#include "reporter.h"

int main(int argc, char** argv) {
    const char* password = std::getenv("OVIX_BENCH_DB_PASSWORD");
    if (argc < 6 || password == nullptr) {
        std::fprintf(stderr, "usage: database_dump_tool LOCATION HOST PORT ADMIN DATABASE...\n");
        return 2;
    }
    Reporter reporter(std::cout);
    BackupContext context;
    context.location = argv[1];
    context.stamp = "1-1-26";
    context.reporter = &reporter;
    DatabaseTools tools;
    tools.serviceScript = "/bin/true";
    BackupDatabase backup(context, tools);
    std::vector<std::string> databases(argv + 5, argv + argc);
    const int result =
        backup.backupDatabaseServer(argv[2], std::atoi(argv[3]), argv[4], password, databases);
    std::printf("SET %s\n", context.setRoot().c_str());
    return result == DB_BACKUP_DONE ? 0 : 1;
}
