#include "ftptarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "backupset.h"
#include "fileops.h"
#include "mirrorplan.h"
#include "safetree.h"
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

// Lines of a LIST that name no entry of the folder: "total 8", the folder
// itself and its parent.
bool isListingNoise(const std::string& line) {
    auto endsWith = [&line](const char* end) {
        const std::string tail = end;
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    return line.empty() || line.compare(0, 6, "total ") == 0 ||
           (line[0] == 'd' && (endsWith(" .") || endsWith(" ..")));
}

int minutesBetween(time_t local, time_t remote) {
    return static_cast<int>((local - remote) / 60);
}

}  // namespace

FtpTarget::FtpTarget(const FtpTargetSettings& settings, Reporter* runReporter)
    : reporter(runReporter) {
    ftp.setRemoteHost(settings.host);
    ftp.setRemotePort(settings.port);
    ftp.setRemoteUser(settings.user);
    ftp.setRemotePass(settings.password);
    ftp.setDebug(settings.trace);
    ftp.setStallMs(settings.stallMs);
    ftp.setTls(settings.tls);
    if (!settings.pin.empty()) {
        ftp.setPin(settings.pin);
    }
    if (!settings.badPinFile.empty()) {
        ftp.setPinFileUnusable(settings.badPinFile);
    }
}

void FtpTarget::report(const std::string& text, Severity severity) {
    if (reporter != nullptr) {
        reporter->log(text, severity);
        reporter->print(text);
    }
}

bool FtpTarget::connect() {
    if (ftp.isLoggedIn()) {
        return true;
    }
    // A server that refused the run's first login is not asked again by
    // every later step: its reason stays for each of them to tell.
    if (neverLoggedIn) {
        return false;
    }
    if (!ftp.login()) {
        neverLoggedIn = commandsAtLogin < 0;
        return false;
    }
    commandsAtLogin = ftp.commandsSent();
    if (ftp.inClearText() && reporter != nullptr) {
        // Every connection of the run goes the same way: told once.
        reporter->warningOnce(kFtpClearText + ftp.serverName());
    }
    return true;
}

void FtpTarget::reportFailure(Severity severity) {
    if (!ftp.tlsFailure().empty()) {
        report(ftp.tlsFailure(), severity);
    } else if (!ftp.lastError().empty()) {
        report(kFtpServerSaid + ftp.lastError(), severity);
    }
}

void FtpTarget::disconnect() {
    ftp.close1();
}

bool FtpTarget::enterFolder(const std::string& remoteFolder) {
    if (ftp.isLoggedIn() && ftp.currentFolder() == remoteFolder) {
        return true;
    }
    return ftp.chdir(remoteFolder);
}

bool FtpTarget::enterLoginFolder() {
    if (!connect()) {
        return false;
    }
    if (!ftp.loginFolder().empty()) {
        return enterFolder(ftp.loginFolder());
    }
    // A server that did not tell its folder: a new login leads back to it.
    if (ftp.commandsSent() == commandsAtLogin) {
        return true;
    }
    ftp.cleanup();
    return connect();
}

void FtpTarget::keep(Listing& listing, const std::string& folder, RemoteEntry entry) {
    // Only what the mirror will ask about is kept: a server's listings
    // cannot fill the memory beyond the size of the local tree.
    auto names = wanted.find(folder);
    if (names != wanted.end() && names->second.count(entry.name) > 0) {
        listing.entries[entry.name] = std::move(entry);
    }
}

void FtpTarget::readListing(const std::string& folder, Listing& listing) {
    if (mlsd) {
        std::vector<MlsdEntry> entries;
        if (!ftp.listFolder(folder, entries)) {
            return;
        }
        for (const MlsdEntry& entry : entries) {
            keep(listing, folder, entryOfMlsd(entry));
        }
        listing.complete = true;
        return;
    }
    std::string text;
    if (!ftp.listFolderLong(folder, text)) {
        return;
    }
    // A line not understood leaves its file to SIZE and MDTM.
    listing.complete = true;
    const time_t now = ::time(nullptr);
    for (const std::string& line : listingLines(text)) {
        RemoteEntry entry;
        if (parseListLine(line, now, entry)) {
            keep(listing, folder, std::move(entry));
        } else if (!isListingNoise(line)) {
            listing.complete = false;
        }
    }
}

FtpTarget::Listing& FtpTarget::listingOf(const std::string& folder) {
    auto found = listings.find(folder);
    if (found != listings.end()) {
        return found->second;
    }
    Listing& listing = listings[folder];
    readListing(folder, listing);
    return listing;
}

void FtpTarget::ensureFolder(const std::string& path) {
    if (path == "/") {
        return;
    }
    Listing& parent = listingOf(parentOf(path));
    if (parent.complete) {
        auto found = parent.entries.find(nameOf(path));
        if (found != parent.entries.end() && found->second.kind == RemoteEntry::Kind::Folder) {
            return;
        }
    }
    ftp.mkdir(path);
    if (ftp.lastCode() == 257 && parent.complete) {
        // Made just now, so empty: nothing to read.
        Listing& made = listings[path];
        made.complete = true;
        RemoteEntry entry;
        entry.name = nameOf(path);
        entry.kind = RemoteEntry::Kind::Folder;
        parent.entries[entry.name] = entry;
    }
}

void FtpTarget::makeParents(const std::string& path) {
    // MKD makes one folder: the parents first, each once a run.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (madeParents.insert(parent).second) {
            ftp.mkdir(parent);
        }
    }
}

void FtpTarget::calibrate(const std::string& root) {
    listDiffMins = mdtmDiffMins = 0;
    // A private file of our own (never an existing name or a planted link).
    char path[] = "/tmp/ovixtimediff.XXXXXX";
    UniqueFd fd(::mkstemp(path));
    if (!fd.valid()) {
        return;
    }
    struct stat st = {};
    const bool written = writeAll(fd.get(), std::string(kCalibrationText)) &&
                         ::lseek(fd.get(), 0, SEEK_SET) == 0 && ::fstat(fd.get(), &st) == 0;
    ::unlink(path);
    if (!written) {
        std::fputs("cannot get local file datetime\n", stdout);
        return;
    }
    if (!enterFolder(root) || !ftp.uploadFd(fd.get(), kCalibrationName)) {
        return;
    }
    const time_t remote = ftp.GetRemoteFileModificationTime(kCalibrationName);
    if (remote > 0) {
        mdtmDiffMins = listDiffMins = minutesBetween(st.st_mtime, remote);
    }
    if (!mlsd) {
        // LIST tells the server's own zone: its difference is measured apart.
        Listing& listing = listingOf(root);
        auto found = listing.entries.find(kCalibrationName);
        if (found != listing.entries.end() && found->second.time > 0 &&
            found->second.timeSpan == 0) {
            listDiffMins = minutesBetween(st.st_mtime, found->second.time);
        }
    }
    ftp.deleteRemoteFile(kCalibrationName);
    auto cached = listings.find(root);
    if (cached != listings.end()) {
        cached->second.entries.erase(kCalibrationName);
    }
}

void FtpTarget::remoteFacts(const std::string& folder, const std::string& name,
                            MirrorFacts& facts, int& timeDiff) {
    const Listing& listing = listingOf(folder);
    auto found = listing.entries.find(name);
    timeDiff = mlsd ? mdtmDiffMins : listDiffMins;
    if (found != listing.entries.end()) {
        const RemoteEntry& entry = found->second;
        if (entry.kind == RemoteEntry::Kind::File && entry.size >= 0) {
            facts.remoteSizeKnown = true;
            facts.remoteSize = entry.size;
            facts.remoteTime = entry.time;
            facts.remoteTimeSpan = entry.timeSpan;
        }
        return;
    }
    if (listing.complete) {
        return;  // not there
    }
    timeDiff = mdtmDiffMins;
    const std::string path = remotePath(folder, "/" + name);
    const long size = ftp.getFileSize(path);
    if (size > 0) {
        facts.remoteSizeKnown = true;
        facts.remoteSize = size;
        facts.remoteTime = ftp.GetRemoteFileModificationTime(path);
    }
}

void FtpTarget::fileNotSent(const std::string& path, const std::string& reason,
                            MirrorStats& stats) {
    ++stats.failed;
    if (++filesNamed <= kMaxFilesNamed) {
        report(kFtpFileNotSent + path + (reason.empty() ? "" : ": " + reason), Severity::Failure);
    }
}

MirrorStats FtpTarget::mirror(const MirrorFolder& folder, const CopyFilter& filter) {
    MirrorStats stats;
    listings.clear();
    filesNamed = 0;
    UniqueFd root;
    LocalTree tree;
    if (!listLocalTree(folder.local, filter, reporter, root, tree)) {
        ++stats.failed;
        return stats;
    }
    stats.failed += tree.failures;
    if (!connect()) {
        report(kMirrorStopped, Severity::Failure);
        reportFailure(Severity::Failure);
        stats.failed += static_cast<long long>(tree.files.size());
        return stats;
    }
    wanted.clear();
    wanted[parentOf(folder.remote)].insert(nameOf(folder.remote));
    wanted[folder.remote].insert(kCalibrationName);
    for (const auto* paths : {&tree.folders, &tree.files}) {
        for (const std::string& rel : *paths) {
            const std::string path = remotePath(folder.remote, rel);
            wanted[parentOf(path)].insert(nameOf(path));
        }
    }
    mlsd = ftp.offersMlsd();
    makeParents(folder.remote);
    ensureFolder(folder.remote);
    calibrate(folder.remote);
    for (const std::string& rel : tree.folders) {
        ensureFolder(remotePath(folder.remote, rel));
    }

    // Files grouped by folder, so that each folder is entered once.
    std::map<std::string, std::vector<std::string>> byFolder;
    for (const std::string& rel : tree.files) {
        byFolder[parentOf(remotePath(folder.remote, rel))].push_back(rel);
    }
    long long left = static_cast<long long>(tree.files.size());
    for (const auto& group : byFolder) {
        for (const std::string& rel : group.second) {
            // A server that went away is asked again once, not once per file.
            if (!connect()) {
                report(kMirrorStopped, Severity::Failure);
                reportFailure(Severity::Failure);
                stats.failed += left;
                return stats;
            }
            --left;
            // Opened again beneath the root: a link put in its place since
            // the walk is not followed.
            UniqueFd file;
            struct stat st = {};
            int error = openBeneath(root.get(), rel.substr(1), O_RDONLY | O_NONBLOCK, file);
            if (error == 0 && ::fstat(file.get(), &st) != 0) {
                error = errno;
            }
            if (error != 0 || !S_ISREG(st.st_mode)) {
                report("Cannot get mod time for local file   " + folder.local + rel + ": " +
                           (error != 0 ? errorText(error) : "no longer a regular file"),
                       Severity::Failure);
                ++stats.failed;
                continue;
            }
            MirrorFacts facts;
            facts.localSize = st.st_size;
            facts.localTime = st.st_mtime;
            int timeDiff = 0;
            remoteFacts(group.first, nameOf(rel), facts, timeDiff);
            if (!mirrorNeedsUpload(facts, timeDiff)) {
                ++stats.filesUnchanged;
                continue;
            }
            if (enterFolder(group.first) && ftp.uploadFd(file.get(), nameOf(rel))) {
                ++stats.filesSent;
            } else {
                fileNotSent(folder.local + rel, ftp.lastError(), stats);
            }
        }
    }
    if (filesNamed > kMaxFilesNamed) {
        report(std::to_string(filesNamed - kMaxFilesNamed) + " more files not sent to the FTP server",
               Severity::Failure);
    }
    return stats;
}

bool FtpTarget::storeArchive(const std::string& localFile, const std::string& name,
                             bool complete) {
    // The archive travels under a partial name and takes the set's name only
    // once the server holds all of it: an archive named like a set on the
    // server is a complete set, which the purge relies on.
    const std::string partialName = name + PARTIAL_ARCHIVE_SUFFIX;
    UniqueFd file(::open(localFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st = {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (!enterLoginFolder() || !ftp.uploadFd(file.get(), partialName)) {
        return false;
    }
    // The server's size of what it stored must be what was sent.
    bool confirmed = ftp.getFileSize(partialName) == static_cast<long>(st.st_size);
    if (confirmed && !complete) {
        // Sent, so that what the run made is there, but never taken for a
        // complete set.
        report(kLeftPartial + partialName, Severity::Warning);
    } else if (confirmed && !ftp.renameRemoteFile(partialName, name)) {
        // Servers that do not rename over a file: today's earlier archive
        // goes first, the new one is complete.
        confirmed = ftp.deleteRemoteFile(name) && ftp.renameRemoteFile(partialName, name);
    }
    return confirmed;
}

bool FtpTarget::listArchives(std::vector<std::string>& names) {
    names.clear();
    if (!enterLoginFolder()) {
        return false;
    }
    const std::string listing = ftp.getFileList("");
    if (ftp.lastCode() != 226 && ftp.lastCode() != 250) {
        return false;
    }
    names = listedFileNames(listing);
    return true;
}

bool FtpTarget::removeArchive(const std::string& name) {
    return enterLoginFolder() && ftp.deleteRemoteFile(name);
}
