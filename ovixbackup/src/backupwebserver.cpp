/*
 * Web-server role of a backup run. readAnswer keeps the site list's domains and the httpd
 * configuration path. run calls backupWebServer, which checks the webspace key and the
 * configuration file, makes the set's web folders (and, for a local webspace backup, the
 * location's webspace folder), writes the webspace path, keeps the configuration copy and the
 * domain list, copies AWStats when the panel names it, then refreshes the webspace copy and writes
 * the owner names. A remote run then mirrors the webspace folder to the shared remote target,
 * whatever the local part gave.
 */
#include "backupwebserver.h"

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "backupset.h"
#include "extractToken.h"
#include "fileops.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "ownernames.h"
#include "pendingfile.h"
#include "remotebackup.h"
#include "reporter.h"
#include "runsettings.h"
#include "serveranswers.h"
#include "sysutil.h"

namespace msg {
const char* const kNoConnection =
    "Cannot connect OvixServer to get webdomains so no backup of webserver";
const char* const kBackingUpLog = "Taking backup of Webserver";
const char* const kBackingUpPrint = "Taking backup of webserver";
const char* const kDone = "webserver backup done successfully";
const char* const kNotFound =
    "Either Webspace folder path or apache configuration file is not found";
const char* const kCannotCreateFolder = "Cannot create folder ";
const char* const kConfNotCopiedPrint = "Cann't backup webserver configuration file ";
const char* const kConfNotCopiedLog = "Unable to backup webserver configuration file";
const char* const kNoDomains = "Cannot backup webdomains";
const char* const kNoAwstats = "Cannot backup AWStats";
const char* const kNoWebspacePath =
    "Cannot get WebSpace Path, so WebSpace backup will not be performed ";
const char* const kTakingWebspace = "Taking webspace backup";
const char* const kNoWebspacePathFile = "cannot get webspace path to backup";
const char* const kWebspacePathNotWritten = "cannot open file to backup webspace path";
const char* const kCannotOpenStream = "Cannot Open Stream with ";
const char* const kVanished = "File vanished while it was backed up: ";
const char* const kNotCopied = "Cannot back up ";
const char* const kSpecial = "Not a file, folder or link, not backed up: ";
const char* const kIncomplete = "Webspace backup incomplete, entries not copied: ";
const char* const kOwnersNotWritten = "Cannot write the names of the web content's owners: ";
}  // namespace msg

namespace {

// The panel configuration's key of the webspace folder and of the
// statistics package.
const char* const kWebSpaceKey = "WebSpace";
const char* const kNoRemoteWebspacePath =
    "Cannot get webspace path so no remote backup of webspace";
const char* const kNoMirrorConnection =
    "Cannot connect with ftp server. so remote webspace backup cannot be done";
const char* const kStatsServerKey = "StatsServerName";
const char* const kAwstats = "awstats";
const char* const kAwstatsFolder = "/etc/awstats";

// Mode of the files the role writes into the set.
constexpr mode_t kSetFileMode = 0644;

// True only when the WebSpace key is found; the value found may still be empty.
bool lookUpWebspace(std::string& folder) {
    return getParamFromOvixConfFile(OVIXCONFFILE, folder, kWebSpaceKey) == OVIXCONF_FOUND;
}

// Shared by the AWStats copy and the webspace copy.
const CopyProblemTexts kCopyTexts = {msg::kVanished, msg::kNotCopied, msg::kSpecial};

}  // namespace

// An answer with another action (or not XML) ends the role with nothing
// printed; askRoleQuestion logs that the answer was not usable.
const RoleQuestion BackupWebServer::kQuestion = {
    ACTION_SERVER_WEBSITES,  // action
    kGreetingSize,           // greetingSize
    msg::kNoConnection,      // noConnectionLog
    msg::kNoConnection,      // noConnectionPrint
    true,                    // addressLineEnd
    msg::kBackingUpLog,      // startLog
    msg::kBackingUpPrint,    // startPrint
    nullptr,                 // invalidPacket
    true,                    // invalidLineEnd
    false,                   // readsOtherAnswers
};

std::string webConfCopyName(const std::string& httpdConfFile) {
    return confCopyName(kWebConfCopy, httpdConfFile);
}

// Run settings, when given, supply the folder and file filters; top-level dot entries are always
// skipped.
BackupWebServer::BackupWebServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {
    if (runContext.settings != nullptr) {
        filter.dirFilter = runContext.settings->dirFilter;
        filter.fileFilter = runContext.settings->fileFilter;
    }
    // The copy has always been of the webspace's visible entries.
    filter.skipTopDotEntries = true;
}

void BackupWebServer::readAnswer(const std::vector<std::string>& entries) {
    WebSites sites = readWebSites(entries);
    webDomains = std::move(sites.domains);
    httpdConfFile = std::move(sites.httpdConfFile);
}

int BackupWebServer::run() {
    // Without settings the run counts as local and includes the webspace.
    const bool remote = context.settings != nullptr && context.settings->isRemote();
    const bool withWebspace = context.settings == nullptr || context.settings->backupWebspace;
    int result = backupWebServer(httpdConfFile, remote, withWebspace);
    // Printed before the mirror, so a mirror that fails afterwards still makes the role
    // ROLE_FAILED after this line.
    if (result == WEB_BACKUP_DONE) {
        context.reporter->print(msg::kDone);
    }
    // Tried for every remote run, even when the local part failed or the webspace was not to be
    // backed up.
    if (remote && !mirrorWebspace()) {
        result = WEB_BACKUP_INCOMPLETE;
    }
    return result == WEB_BACKUP_DONE ? ROLE_DONE : ROLE_FAILED;
}

bool BackupWebServer::mirrorWebspace() {
    Reporter& reporter = *context.reporter;
    std::string folder;
    if (!lookUpWebspace(folder) || folder.empty()) {
        reporter.failure(kNoRemoteWebspacePath);
        return false;
    }
    // Trailing slashes are trimmed but "/" stays: "/srv/www//" becomes "/srv/www".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Only the two filters are carried over; skipTopDotEntries keeps CopyFilter's default rather
    // than the true the local copy uses.
    CopyFilter mirrorFilter;
    mirrorFilter.dirFilter = filter.dirFilter;
    mirrorFilter.fileFilter = filter.fileFilter;
    // Checked after the path, so a missing webspace path is what gets reported first.
    if (context.remote == nullptr) {
        reporter.failure(kNoMirrorConnection);
        return false;
    }
    return mirrorToRemote(*context.remote, reporter, mirrorFilter, {{folder, "/webspace"}},
                          "Webspace", kNoMirrorConnection);
}

int BackupWebServer::backupWebServer(const std::string& confFile, bool remote,
                                     bool isBackupWebspace) {
    Reporter& reporter = *context.reporter;
    // Read only: a backup needs nothing more, and a configuration file on a
    // read-only file system is backed up like any other.
    UniqueFd conf(::open(confFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // This call also fills webspacePath; either a missing key or an unopenable file ends the role
    // before any folder is made.
    if (!lookUpWebspace(webspacePath) || !conf.valid()) {
        reporter.failure(msg::kNotFound);
        return WEB_BACKUP_NO_WEBSPACE;
    }
    conf.reset();
    const std::string root = context.setRoot();
    // The set's web folder first, then the location's webspace folder (only for a local webspace
    // backup), then the domains folder; the first failure ends the role.
    if (!makeSetFolders(context, SET_WEB_FOLDER)) {
        return WEB_BACKUP_NO_FOLDER;
    }
    if (!remote && isBackupWebspace) {
        UniqueFd location;
        UniqueFd webspace;
        std::string offending;
        // The webspace copy lives in the backup location beside the sets, not inside the set root.
        if (openBackupLocation(targetPath, false, location, offending) != LocationStatus::Safe ||
            makeBackupFolderAt(location.get(), WEBSPACE_FOLDER, webspace) != 0) {
            reporter.failure(msg::kCannotCreateFolder + targetPath + "/" WEBSPACE_FOLDER);
            return WEB_BACKUP_NO_FOLDER;
        }
    }
    if (!makeSetFolders(context, SET_WEB_DOMAINS_FOLDER)) {
        return WEB_BACKUP_NO_FOLDER;
    }
    // Its result is not checked; a failure is only printed.
    backupWebspacePath();

    // A configuration copy that was not kept ends the role before the domain list, AWStats and
    // webspace.
    const int error =
        keepConfCopy(context, kWebConfCopy, webConfCopyName(confFile), confFile, kSetFileMode);
    if (error != 0) {
        reporter.failure(msg::kConfNotCopiedLog, msg::kConfNotCopiedPrint);
        reporter.log(confFile + ": " + errorText(error), Severity::Failure);
        return WEB_BACKUP_NO_CONF_COPY;
    }

    int result = WEB_BACKUP_DONE;
    // backupWebDomains gives 1 on success and 0 on failure; an empty domain list writes an empty
    // file and counts as success.
    if (backupWebDomains() == 0) {
        reporter.failure(msg::kNoDomains);
        result = WEB_BACKUP_NO_DOMAINS;
    }
    std::string stats;
    // AWStats is copied only when StatsServerName is found and equals "awstats" in any case. Its
    // failure downgrades only a DONE result, so an earlier NO_DOMAINS stays.
    if (getParamFromOvixConfFile(OVIXCONFFILE, stats, kStatsServerKey) == OVIXCONF_FOUND &&
        strcasecmp(stats.c_str(), kAwstats) == 0 && backupAwstats() != 0) {
        reporter.log(msg::kNoAwstats, Severity::Failure);
        if (result == WEB_BACKUP_DONE) {
            result = WEB_BACKUP_INCOMPLETE;
        }
    }
    // A missing path is a failure line only when the webspace was wanted. Only then does a DONE
    // result become INCOMPLETE; otherwise the result is returned as it stands.
    if (!lookUpWebspace(webspacePath)) {
        // Fails the role only when the webspace was to be copied.
        if (isBackupWebspace) {
            reporter.failure(msg::kNoWebspacePath);
        } else {
            reporter.warning(msg::kNoWebspacePath);
        }
        return isBackupWebspace && result == WEB_BACKUP_DONE ? WEB_BACKUP_INCOMPLETE : result;
    }
    if (isBackupWebspace) {
        reporter.log(msg::kTakingWebspace);
        if (!backupWebspace(webspacePath, remote) && result == WEB_BACKUP_DONE) {
            result = WEB_BACKUP_INCOMPLETE;
        }
        // Owner names are written even when the webspace copy failed; either failure downgrades
        // only a DONE result.
        if (!backupOwnerNames() && result == WEB_BACKUP_DONE) {
            result = WEB_BACKUP_INCOMPLETE;
        }
    }
    return result;
}

bool BackupWebServer::backupOwnerNames() {
    // Every user and group of the server: the web content's owners and the
    // users and groups its access entries name are among them.
    const std::string path = setPath(context.setRoot(), SET_WEB_OWNERS_FILE);
    if (!writeFileAtomic(path, ownerNamesText(systemOwnerNames()), kSetFileMode)) {
        context.reporter->failure(msg::kOwnersNotWritten + path);
        return false;
    }
    return true;
}

bool BackupWebServer::backupWebspacePath() {
    std::string folder;
    if (!lookUpWebspace(folder)) {
        context.reporter->print(msg::kNoWebspacePathFile);
        return false;
    }
    if (!writeFileAtomic(setPath(context.setRoot(), SET_WEBSPACE_PATH_FILE), folder + "\n",
                         kSetFileMode)) {
        context.reporter->print(msg::kWebspacePathNotWritten);
        return false;
    }
    return true;
}

int BackupWebServer::backupWebDomains() {
    std::string content;
    for (const std::string& domain : webDomains) {
        content += domain + "\n";
    }
    // Each domain is followed by a line end.
    return writeFileAtomic(setPath(context.setRoot(), SET_WEB_DOMAINS_FILE), content, kSetFileMode)
               ? 1
               : 0;
}

int BackupWebServer::backupAwstats() {
    // No folder in the set for a configuration that is not there.
    UniqueFd source(::open(kAwstatsFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source.valid()) {
        int error = errno;
        context.reporter->log(std::string(kAwstatsFolder) + ": " + errorText(error),
                              Severity::Failure);
        return error;
    }
    // makeSetFolders has already reported, so this only yields a nonzero result.
    if (!makeSetFolders(context, SET_AWSTATS_FOLDER)) {
        return EIO;
    }
    // O_NOFOLLOW refuses a link standing in place of the set's AWStats folder.
    UniqueFd copy(::open(setPath(context.setRoot(), SET_AWSTATS_FOLDER).c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid()) {
        return errno;
    }
    CopyStats stats;
    // An empty CopyFilter: the run's folder and file filters do not apply here. The result is the
    // copy's own error, else EIO when any entry failed.
    int error = refreshFolderCopy(kAwstatsFolder, copy.get(), CopyFilter(), stats,
                                  logCopyProblems(*context.reporter, kAwstatsFolder, kCopyTexts));
    return error != 0 ? error : (stats.failed > 0 ? EIO : 0);
}

bool BackupWebServer::backupWebspace(const std::string& dir, bool remote) {
    Reporter& reporter = *context.reporter;
    // Used only in messages; the copy goes through the location's descriptor.
    const std::string destination = targetPath + "/" WEBSPACE_FOLDER;
    UniqueFd source(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source.valid()) {
        reporter.failure(msg::kCannotOpenStream + dir);
        return false;
    }
    UniqueFd location;
    UniqueFd copy;
    std::string offending;
    // A location that is not safe, or one without a webspace folder, leaves copy invalid.
    if (openBackupLocation(targetPath, false, location, offending) == LocationStatus::Safe) {
        copy.reset(::openat(location.get(), WEBSPACE_FOLDER,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!copy.valid()) {
        // A remote backup keeps a local copy only where one was made before.
        if (remote) {
            reporter.warning(msg::kCannotOpenStream + destination);
        } else {
            reporter.failure(msg::kCannotOpenStream + destination);
        }
        // A remote run returns true here with a warning; a local run fails.
        return remote;
    }
    CopyStats stats;
    // Entries that could not be copied are logged one by one by the handler and counted in
    // stats.failed, whose total is reported below.
    int error = refreshFolderCopy(dir, copy.get(), filter, stats,
                                  logCopyProblems(reporter, dir, kCopyTexts));
    if (error != 0) {
        reporter.failure(msg::kCannotOpenStream + dir);
        return false;
    }
    if (stats.failed > 0) {
        reporter.failure(msg::kIncomplete + std::to_string(stats.failed));
        return false;
    }
    return true;
}
