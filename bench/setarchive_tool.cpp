// Archives one backup set the way a remote backup does, for
// bench/setarchive.py: setarchive_tool LOCATION SET ARCHIVE
#include <cstdio>
#include <string>

#include "setarchive.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LOCATION SET ARCHIVE\n", argv[0]);
        return 2;
    }
    std::string error;
    int rc = archiveBackupSet(argv[1], argv[2], argv[3], error);
    if (rc != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
