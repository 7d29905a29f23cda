// Drives the remote backup's FTP work for bench/ftp_mirror.py:
//   ftp_mirror_tool mirror HOST PORT USER FOLDER   mirrors FOLDER to /webspace
//   ftp_mirror_tool upload HOST PORT USER FILE     stores FILE in the login folder
// The password comes from OVIX_BENCH_FTP_PASSWORD (never the command line).
// Prints one line: files sent, unchanged, failed and FTP commands written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "remotebackup.h"

int main(int argc, char** argv) {
    const char* password = std::getenv("OVIX_BENCH_FTP_PASSWORD");
    if (argc != 6 || password == nullptr) {
        std::fprintf(stderr, "usage: ftp_mirror_tool mirror|upload HOST PORT USER PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
    RemoteBackup remote(nullptr);
    if (!remote.connectToFTPServer(argv[2], std::atoi(argv[3]), argv[4], password)) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    MirrorStats stats;
    if (mode == "mirror") {
        remote.setLocalBackupFolderPath(argv[5]);
        stats = remote.mirrorFolder(argv[5], "/webspace");
    } else if (!remote.ftp.upload(argv[5], false)) {
        stats.failed = 1;
    }
    remote.disconnectFromFTPServer();
    std::printf("RESULT sent=%lld unchanged=%lld failed=%lld commands=%ld\n", stats.filesSent,
                stats.filesUnchanged, stats.failed, remote.ftp.commandsSent());
    return stats.failed == 0 ? 0 : 1;
}
