// Drives the remote backup's FTP work for bench/ftp_mirror.py:
//   ftp_mirror_tool mirror HOST PORT USER FOLDER   mirrors FOLDER to /webspace
//   ftp_mirror_tool upload HOST PORT USER FILE     stores FILE in the login folder
// The password comes from OVIX_BENCH_FTP_PASSWORD (never the command line).
// Prints one line: files sent, unchanged, failed and FTP commands written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftptarget.h"

int main(int argc, char** argv) {
    const char* password = std::getenv("OVIX_BENCH_FTP_PASSWORD");
    if (argc != 6 || password == nullptr) {
        std::fprintf(stderr, "usage: ftp_mirror_tool mirror|upload HOST PORT USER PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
    FtpTargetSettings settings;
    settings.host = argv[2];
    settings.port = std::atoi(argv[3]);
    settings.user = argv[4];
    settings.password = password;
    FtpTarget target(settings, nullptr);
    if (!target.connect()) {
        std::fprintf(stderr, "login failed: %s\n", target.client().lastError().c_str());
        return 1;
    }
    MirrorStats stats;
    if (mode == "mirror") {
        stats = target.mirror({argv[5], "/webspace"}, CopyFilter());
    } else if (!target.client().upload(argv[5], false)) {
        stats.failed = 1;
    }
    target.disconnect();
    std::printf("RESULT sent=%lld unchanged=%lld failed=%lld commands=%ld\n", stats.filesSent,
                stats.filesUnchanged, stats.failed, target.requestsSent());
    return stats.failed == 0 ? 0 : 1;
}
