/*
 * Builds a run's FTP target settings from the backup configuration, then adds the panel's stall
 * time and TLS mode and the server key pin file from the install folder.
 */
#include "ftpsettings.h"

#include <cerrno>
#include <cstdlib>

#include "extractToken.h"
#include "ovixconfig.h"
#include "runsettings.h"

long panelSecondsBelow(const char* name, long ceiling) {
    std::string seconds;
    if (getParamFromOvixConfFile(OVIXCONFFILE, seconds, name) == OVIXCONF_FOUND) {
        const long value = std::atol(seconds.c_str());
        // A value that atol cannot read gives 0 and falls back to ceiling; with ceiling 60, "30"
        // gives 30 and "90" gives 60.
        if (value > 0 && value < ceiling) {
            return value;
        }
    }
    return ceiling;
}

int ftpStallMs() {
    // Seconds become milliseconds; with no panel value this is kFtpStallMs.
    return static_cast<int>(panelSecondsBelow("FtpStallSeconds", kFtpStallMs / 1000) * 1000);
}

FtpTls ftpTlsMode() {
    std::string value;
    if (getParamFromOvixConfFile(OVIXCONFFILE, value, "FTPTLS") == OVIXCONF_FOUND) {
        return parseFtpTls(value);
    }
    return FtpTls::Try;
}

FtpTargetSettings ftpTargetSettings(const RunSettings& settings, bool trace) {
    FtpTargetSettings ftp;
    ftp.host = settings.ftpServer;
    ftp.port = leadingInt(settings.ftpPort);
    ftp.user = settings.ftpUserName;
    ftp.password = settings.ftpPassword;
    ftp.trace = trace;
    ftp.stallMs = ftpStallMs();
    ftp.tls = ftpTlsMode();
    std::string folder;
    // Without an install folder, no pin is read.
    if (getInsFolder(folder) != OVIXCONF_FOUND || folder.empty()) {
        return ftp;
    }
    const std::string path = folder + kFtpPinFile;
    std::string pin;
    const int error = readPinFile(path, pin);
    // A missing pin file (ENOENT) leaves the pin unset; any other error records the path in
    // badPinFile.
    if (error == 0) {
        ftp.pin = pin;
    } else if (error != ENOENT) {
        ftp.badPinFile = path;
    }
    return ftp;
}
