// Drives the remote backup's FTP work for bench/ftp_mirror.py:
//   ftp_mirror_tool mirror HOST PORT USER FOLDER   mirrors FOLDER to /webspace
//   ftp_mirror_tool upload HOST PORT USER FILE     stores FILE in the login folder
//                                                  as a run stores its set's archive
// From the environment (never the command line):
//   OVIX_BENCH_FTP_PASSWORD  the password (required)
//   OVIX_BENCH_FTP_TLS       require, try or off, read as the panel's FTPTLS
//                            (unset: try, the daemon's default)
//   OVIX_BENCH_FTP_PIN       the server key's pin, sha256//...; unset: the
//                            certificate is checked against the system's
//                            authorities
//   OVIX_BENCH_FTP_REMOTE    the mirror's remote folder (default /webspace)
// Prints one line: files sent, unchanged, failed and FTP commands written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftpoptions.h"
#include "ftptarget.h"

namespace {

std::string fromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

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
    settings.tls = parseFtpTls(fromEnv("OVIX_BENCH_FTP_TLS", ""));
    const std::string pinText = fromEnv("OVIX_BENCH_FTP_PIN", "");
    if (!pinText.empty() && !parsePinText(pinText, settings.pin)) {
        std::fprintf(stderr, "OVIX_BENCH_FTP_PIN is no sha256// pin\n");
        return 2;
    }
    FtpTarget target(settings, nullptr);
    if (!target.connect()) {
        std::fprintf(stderr, "login failed: %s %s\n", target.client().tlsFailure().c_str(),
                     target.client().lastError().c_str());
        return 1;
    }
    MirrorStats stats;
    const std::string path = argv[5];
    if (mode == "mirror") {
        stats = target.mirror({path, fromEnv("OVIX_BENCH_FTP_REMOTE", "/webspace")},
                              CopyFilter());
    } else if (!target.storeArchive(path, path.substr(path.rfind('/') + 1), true)) {
        stats.failed = 1;
    }
    if (stats.failed != 0 && !target.client().lastError().empty()) {
        std::fprintf(stderr, "last failure: %s\n", target.client().lastError().c_str());
    }
    target.disconnect();
    std::printf("RESULT sent=%lld unchanged=%lld failed=%lld commands=%ld\n", stats.filesSent,
                stats.filesUnchanged, stats.failed, target.requestsSent());
    return stats.failed == 0 ? 0 : 1;
}
