// Restores databases from a set as ovixrestore does, for
// bench/database_dump.py:
//   database_load_tool SET PANELCONF HOST PORT ADMIN DATABASE:USER...
// calls RestoreDBServer::restoreDatabaseServer (create, load with the mysql
// client, grant). PANELCONF names the database service command the restore
// runs first (the bench gives /bin/true). The administrator password comes
// from OVIX_BENCH_DB_PASSWORD (never the command line).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "reporter.h"
#include "restoredbserver.h"

int main(int argc, char** argv) {
    const char* password = std::getenv("OVIX_BENCH_DB_PASSWORD");
    if (argc < 7 || password == nullptr) {
        std::fprintf(stderr,
                     "usage: database_load_tool SET PANELCONF HOST PORT ADMIN DATABASE:USER...\n");
        return 2;
    }
    Reporter reporter(std::cout);
    RestoreDBServer restore(RestoreContext{reporter, argv[1], nullptr, argv[2]});
    const std::vector<std::string> databases(argv + 6, argv + argc);
    const int result =
        restore.restoreDatabaseServer(argv[3], std::atoi(argv[4]), argv[5], password, databases);
    return result == DB_RESTORE_DONE ? 0 : 1;
}
