#include "remotebackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "extractToken.h"
#include "fileops.h"
#include "ovixconfig.h"
#include "reporter.h"
#include "retention.h"
#include "runsettings.h"
#include "safetree.h"
#include "setarchive.h"
#include "sysutil.h"

namespace {

const char* const kCalibrationText = "Ovix7 time difference check";
const char* const kCalibrationName = "timediffcheck.txt";
const char* const kLeftPartial = "Backup set not complete, left on the ftp server as ";
const char* const kMirrorStopped = "Connection with the ftp server lost, webspace mirror stopped";

std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A remote path below root for the relative path rel ("" or "/a/b").
std::string remotePath(const std::string& root, const std::string& rel) {
    if (root == "/") {
        return rel.empty() ? root : rel;
    }
    return root + rel;
}

}  // namespace

bool mirrorNeedsUpload(const MirrorFacts& facts, int timeDiffMins) {
    if (!facts.remoteSizeKnown || facts.remoteSize < 1 || facts.remoteTime < 1) {
        return true;
    }
    if (facts.remoteSize != facts.localSize) {
        return true;
    }
    double minutes = static_cast<double>(facts.localTime - facts.remoteTime) / 60.0 - timeDiffMins;
    return std::trunc(minutes) > 0;
}

int ftpStallMs() {
    std::string seconds;
    if (getParamFromOvixConfFile(OVIXCONFFILE, seconds, "FtpStallSeconds") == OVIXCONF_FOUND) {
        long value = std::atol(seconds.c_str());
        if (value > 0 && value * 1000 < kFtpStallMs) {
            return static_cast<int>(value * 1000);
        }
    }
    return kFtpStallMs;
}

FtpTls ftpTlsMode() {
    std::string value;
    if (getParamFromOvixConfFile(OVIXCONFFILE, value, "FTPTLS") == OVIXCONF_FOUND) {
        return parseFtpTls(value);
    }
    return FtpTls::Try;
}

void configureFtpClient(CFtpClient& ftp) {
    ftp.setStallMs(ftpStallMs());
    ftp.setTls(ftpTlsMode());
    std::string folder;
    if (getInsFolder(folder) != OVIXCONF_FOUND || folder.empty()) {
        return;
    }
    const std::string path = folder + kFtpPinFile;
    std::string pin;
    const int error = readPinFile(path, pin);
    if (error == 0) {
        ftp.setPin(pin);
    } else if (error != ENOENT) {
        ftp.setPinFileUnusable(path);
    }
}

void reportFtpReason(Reporter& reporter, const CFtpClient& ftp, Severity severity) {
    if (!ftp.tlsFailure().empty()) {
        reporter.log(ftp.tlsFailure(), severity);
        reporter.print(ftp.tlsFailure());
    } else if (!ftp.lastError().empty()) {
        reporter.log(kFtpServerSaid + ftp.lastError(), severity);
        reporter.print(kFtpServerSaid + ftp.lastError());
    }
}

void reportClearText(Reporter& reporter, const CFtpClient& ftp) {
    if (ftp.inClearText()) {
        // Every connection of the run goes the same way: told once.
        reporter.warningOnce(kFtpClearText + ftp.serverName());
    }
}

RemoteBackup::RemoteBackup(Reporter* runReporter) : reporter(runReporter) {
    configureFtpClient(ftp);
}

void RemoteBackup::report(const std::string& text, Severity severity) {
    if (reporter != nullptr) {
        reporter->log(text, severity);
        reporter->print(text);
    }
}

bool RemoteBackup::connectToFTPServer(const std::string& host, int port,
                                      const std::string& userName, const std::string& password) {
    ftp.setRemoteHost(host);
    ftp.setRemotePort(port);
    ftp.setRemoteUser(userName);
    ftp.setRemotePass(password);
    return ftp.login();
}

bool RemoteBackup::disconnectFromFTPServer() {
    return ftp.close1();
}

void RemoteBackup::resetFilterLists() {
    dirList.clear();
    fileList.clear();
    filter = CopyFilter();
}

int RemoteBackup::calculateTimeDiff() {
    // A private file of our own (never an existing name or a planted link).
    char path[] = "/tmp/ovixtimediff.XXXXXX";
    UniqueFd fd(::mkstemp(path));
    if (!fd.valid()) {
        return 0;
    }
    const std::string localPath = path;
    struct stat st = {};
    bool written = writeAll(fd.get(), std::string(kCalibrationText));
    fd.reset();
    if (!written || ::lstat(localPath.c_str(), &st) != 0) {
        if (written) {
            std::fputs("cannot get local file datetime\n", stdout);
        }
        ::unlink(localPath.c_str());
        return 0;
    }
    bool sent = ftp.uploadAs(localPath, kCalibrationName);
    ::unlink(localPath.c_str());
    if (!sent) {
        return 0;
    }
    time_t remote = ftp.GetRemoteFileModificationTime(kCalibrationName);
    ftp.deleteRemoteFile(kCalibrationName);
    if (remote < 1) {
        return 0;
    }
    return static_cast<int>((st.st_mtime - remote) / 60);
}

int RemoteBackup::getFoldersFilesList(const std::string& dir) {
    // The webspace is its users' tree: walked through descriptors, never
    // through one of their links.
    UniqueFd folder;
    if (openFolder(dir, folder) != 0) {
        report("Cannot Open Stream with " + dir, Severity::Failure);
        return 1;
    }
    const std::string prefix = dir.substr(std::min(webspacePath.size(), dir.size()));
    WalkHandlers walk;
    walk.visit = [&](const WalkEntry& entry) {
        if (entry.depth == 1 && filter.topEntryFiltered(entry.name, S_ISDIR(entry.st.st_mode))) {
            return false;
        }
        const std::string relative = prefix + "/" + entry.path;
        // Names become FTP commands: a line end in one would be a command
        // of its own.
        if (!isPlainEntryName(entry.name)) {
            report("Name not sent to the FTP server: " + relative, Severity::Warning);
            return false;
        }
        if (S_ISLNK(entry.st.st_mode)) {
            // What a link names may be anybody's file.
            report("Link not sent to the FTP server: " + relative, Severity::Warning);
        } else if (S_ISREG(entry.st.st_mode)) {
            if (!filter.fileFiltered(entry.name)) {
                fileList.push_back(relative);
            }
        } else if (S_ISDIR(entry.st.st_mode)) {
            if (filter.folderFiltered(entry.name)) {
                return false;
            }
            dirList.push_back(relative);
        }
        return true;
    };
    walk.problem = [&](const std::string& path, int error) {
        if (error != ENOENT) {
            report("Cannot Open Stream with " + dir + "/" + path + ": " + errorText(error),
                   Severity::Failure);
            ++listFailures;
        }
    };
    walkBeneath(folder.get(), walk);
    return 0;
}

bool RemoteBackup::enterFolder(const std::string& remoteFolder) {
    if (ftp.isLoggedIn() && ftp.currentFolder() == remoteFolder) {
        return true;
    }
    return ftp.chdir(remoteFolder);
}

bool RemoteBackup::uploadFileOnFTPServer(int file, const std::string& remoteFile) {
    if (!enterFolder(parentOf(remoteFile))) {
        return false;
    }
    return ftp.uploadFd(file, nameOf(remoteFile));
}

MirrorStats RemoteBackup::mirrorFolder(const std::string& localFolder,
                                       const std::string& remoteFolder) {
    MirrorStats stats;
    UniqueFd root;
    listFailures = 0;
    if (openFolder(localFolder, root) != 0 || getFoldersFilesList(localFolder) != 0) {
        report("Cannot Open Stream with " + localFolder, Severity::Failure);
        ++stats.failed;
        return stats;
    }
    stats.failed += listFailures;
    const bool listings = ftp.offersMlsd();
    // Remote entries of each folder, read once per folder with MLSD.
    std::map<std::string, std::map<std::string, MlsdEntry>> remote;
    auto remoteEntries = [&](const std::string& folder) -> const std::map<std::string, MlsdEntry>& {
        auto found = remote.find(folder);
        if (found != remote.end()) {
            return found->second;
        }
        std::map<std::string, MlsdEntry>& entries = remote[folder];
        std::vector<MlsdEntry> listed;
        if (ftp.listFolder(folder, listed)) {
            for (MlsdEntry& e : listed) {
                entries[e.name] = std::move(e);
            }
        }
        return entries;
    };

    std::vector<std::string> folders = {""};
    folders.insert(folders.end(), dirList.begin(), dirList.end());
    for (const std::string& rel : folders) {
        const std::string path = remotePath(remoteFolder, rel);
        if (listings && path != "/") {
            auto& parent = remoteEntries(parentOf(path));
            auto found = parent.find(nameOf(path));
            if (found != parent.end() && found->second.type == "dir") {
                continue;
            }
        }
        ftp.mkdir(path);
    }

    enterFolder(remoteFolder);
    const int timeDiff = calculateTimeDiff();

    // Files grouped by folder, so that each folder is entered once.
    std::map<std::string, std::vector<std::string>> byFolder;
    for (const std::string& rel : fileList) {
        byFolder[parentOf(remotePath(remoteFolder, rel))].push_back(rel);
    }
    long long left = static_cast<long long>(fileList.size());
    for (const auto& group : byFolder) {
        for (const std::string& rel : group.second) {
            // A server that went away is asked again once, not once per file.
            if (!ftp.isLoggedIn() && !ftp.login()) {
                report(kMirrorStopped, Severity::Failure);
                stats.failed += left;
                return stats;
            }
            --left;
            const std::string remoteName = remotePath(remoteFolder, rel);
            // Opened again beneath the root: a link put in its place since
            // the listing is not followed.
            UniqueFd file;
            struct stat st = {};
            if (openBeneath(root.get(), rel.substr(1), O_RDONLY | O_NONBLOCK, file) != 0 ||
                ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                report("Cannot get mod time for local file   " + localFolder + rel,
                       Severity::Failure);
                ++stats.failed;
                continue;
            }
            MirrorFacts facts;
            facts.localSize = st.st_size;
            facts.localTime = st.st_mtime;
            if (listings) {
                const auto& entries = remoteEntries(group.first);
                auto found = entries.find(nameOf(rel));
                if (found != entries.end() && found->second.type == "file" &&
                    found->second.size >= 0) {
                    facts.remoteSizeKnown = true;
                    facts.remoteSize = found->second.size;
                    facts.remoteTime = found->second.hasModify ? found->second.modify : 0;
                }
            } else {
                long size = ftp.getFileSize(remoteName);
                if (size > 0) {
                    facts.remoteSizeKnown = true;
                    facts.remoteSize = size;
                    facts.remoteTime = ftp.GetRemoteFileModificationTime(remoteName);
                }
            }
            if (!mirrorNeedsUpload(facts, timeDiff)) {
                ++stats.filesUnchanged;
                continue;
            }
            if (uploadFileOnFTPServer(file.get(), remoteName)) {
                ++stats.filesSent;
            } else {
                ++stats.failed;
            }
        }
    }
    return stats;
}

bool RemoteBackup::uploadBackupSet(const std::string& location, const std::string& setName,
                                   bool complete) {
    const std::string archiveName = setName + ".zip";
    const std::string archivePath = location + "/" + archiveName;
    std::fputs((archiveName + "\n").c_str(), stdout);
    // A leftover of an earlier run goes first (unlink never follows a link).
    ::unlink(archivePath.c_str());
    std::string error;
    if (archiveBackupSet(location, setName, archivePath, error) != 0) {
        report("Cannot archive the backup set: " + error, Severity::Failure);
        return false;
    }
    // The archive travels under a partial name and takes the set's name only
    // once the server holds all of it: an archive named like a set on the
    // server is a complete set, which the purge relies on.
    const std::string partialName = archiveName + PARTIAL_ARCHIVE_SUFFIX;
    struct stat st = {};
    bool confirmed = ::lstat(archivePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                     ftp.uploadAs(archivePath, partialName);
    if (confirmed) {
        // The server's size of what it stored must be what was sent.
        confirmed = ftp.getFileSize(partialName) == static_cast<long>(st.st_size);
    }
    if (confirmed && !complete) {
        // Sent, so that what the run made is there, but never taken for a
        // complete set.
        // Kept as the design wants after a run that failed elsewhere.
        report(kLeftPartial + partialName, Severity::Warning);
    } else if (confirmed && !ftp.renameRemoteFile(partialName, archiveName)) {
        // Servers that do not rename over a file: today's earlier archive
        // goes first, the new one is complete.
        confirmed =
            ftp.deleteRemoteFile(archiveName) && ftp.renameRemoteFile(partialName, archiveName);
    }
    if (::unlink(archivePath.c_str()) != 0) {
        // The set was sent: a leftover archive fails nothing.
        report("cannot delete temp files after backup", Severity::Warning);
    }
    return confirmed;
}

bool mirrorToFtpServer(const RunSettings& settings, Reporter& reporter, const CopyFilter& filter,
                       const std::vector<MirrorFolder>& folders, const std::string& what,
                       const char* noConnection, bool trace) {
    RemoteBackup remote(&reporter);
    remote.ftp.setDebug(trace);
    if (!remote.connectToFTPServer(settings.ftpServer, leadingInt(settings.ftpPort),
                                   settings.ftpUserName, settings.ftpPassword)) {
        reporter.failure(noConnection);
        reportFtpReason(reporter, remote.ftp, Severity::Failure);
        return false;
    }
    reportClearText(reporter, remote.ftp);
    MirrorStats total;
    std::vector<std::string> made;
    for (const MirrorFolder& folder : folders) {
        // MKD makes one folder: the parents first, each once a run.
        for (std::size_t slash = folder.remote.find('/', 1); slash != std::string::npos;
             slash = folder.remote.find('/', slash + 1)) {
            const std::string parent = folder.remote.substr(0, slash);
            if (std::find(made.begin(), made.end(), parent) == made.end()) {
                remote.ftp.mkdir(parent);
                made.push_back(parent);
            }
        }
        remote.setFilter(filter);
        remote.setLocalBackupFolderPath(folder.local);
        const MirrorStats stats = remote.mirrorFolder(folder.local, folder.remote);
        remote.resetFilterLists();
        total.filesSent += stats.filesSent;
        total.filesUnchanged += stats.filesUnchanged;
        total.failed += stats.failed;
    }
    remote.disconnectFromFTPServer();
    // Files the server did not take are told here alone.
    reporter.log(what + " mirrored: " + std::to_string(total.filesSent) + " files sent, " +
                     std::to_string(total.filesUnchanged) + " unchanged, " +
                     std::to_string(total.failed) + " failed",
                 total.failed > 0 ? Severity::Failure : Severity::Info);
    return total.failed == 0;
}
