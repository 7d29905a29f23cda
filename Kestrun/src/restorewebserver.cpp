/*
 * Runs the web role of a restore on one RestoreWebServer. ask and readAnswer (or setSettings in
 * tests) fill the webspace folder, the configuration file and the addresses; restoreWebServer then
 * reads the set's domain list and hands over to restoreSites. restoreSites checks the
 * configuration, drops domains the live file already serves, merges the rest, creates the FTP
 * accounts and site owners, copies the web content, checks again, then finishes the FTP accounts,
 * statistics and permissions. restoreWebsites and restoreSites share merged and confBeforeMerge,
 * which decide whether a failed second check puts the file back.
 */
#include "restorewebserver.h"

#include <unistd.h>

#include <utility>

#include "apacheconf.h"
#include "command.h"
#include "dialogue.h"
#include "fileops.h"
#include "filetext.h"
#include "ovixconfig.h"
#include "ownernames.h"
#include "reporter.h"
#include "restoreftpaccount.h"
#include "servicescript.h"
#include "setfiles.h"
#include "siteowners.h"
#include "sysutil.h"
#include "treecopy.h"
#include "vhostmerge.h"

namespace msg {
const char* const kAskWebspace = "Do you want to restore webspace (yes/no): ";
const char* const kAskWebspacePath = "Enter the backup webspace folder path: ";
const char* const kInvalidWebspacePath = "Invalid Path.";
const char* const kBadSettings = "Invalid values from Ovix Server for webserver";
const char* const kRestoring = "Restoring Webserver....";
const char* const kProgramLeftOut = "Directive left out, it would start a program: ";
const char* const kFileLeftOut = "Directive left out, it would read another file: ";
const char* const kNoDomainList = "Cannot get webdomains for restore ";
const char* const kNoDomains = "No webdomain found to restore";
const char* const kNoWebspace =
    "Cannot get Webspace Path for OvixConf File  So no restore of webspace";
const char* const kWebspaceFailed = "cannot restore webspace";
const char* const kStatsFailed = "Cannot restore stats sites";
const char* const kCheckFailed = "Apache configuration check failed, restored ";
const char* const kNotRestored = "Not restored: ";
const char* const kNoBackupConf = "Cannot read the backed-up Apache configuration ";
const char* const kNoLiveConf =
    "Cannot read the Apache configuration, virtual hosts not restored: ";
const char* const kNoCopy =
    "Cannot keep a copy of the Apache configuration, virtual hosts not restored: ";
const char* const kNotWritten = "Cannot write the Apache configuration ";
}  // namespace msg

namespace {

// Tried in this order by checkConfiguration; setCheckers replaces the list.
const char* const kDefaultCheckers[] = {"/usr/sbin/apache2ctl", "/usr/sbin/apachectl",
                                        "/usr/sbin/httpd", "/usr/sbin/apache2"};
const char* const kDefaultHttpdService = "/etc/init.d/httpd";
// A configuration check reads the configuration and loads the modules.
constexpr int kCheckDeadlineMs = kServiceScriptDeadlineMs;

// Splits on '\n' without keeping it, so a final newline adds no empty line and empty content gives
// none. Example: "a\n\nb\n" gives "a", "", "b": after "b" start reaches the size and the loop
// stops.
std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One line per item copyTreeInto could not restore, with its reason.
void printProblems(Reporter& reporter, const std::vector<CopyProblem>& problems) {
    for (const CopyProblem& problem : problems) {
        reporter.print(msg::kNotRestored + problem.path + " (" + problem.reason + ")");
    }
}

}  // namespace

// Starts with the default checker list, so a role built normally checks the configuration only if
// one of those paths is executable.
RestoreWebServer::RestoreWebServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)),
      checkers(std::begin(kDefaultCheckers), std::end(kDefaultCheckers)) {}

int RestoreWebServer::ask() {
    // Cleared first, so a "no" leaves it empty, and restoreSites then skips the web content copy.
    backupWebspacePath.clear();
    // Only "no" (any case) or an answer saysYes accepts ends the question; anything else is asked
    // again.
    AnswerCheck yesOrNo = [](const std::string& a) {
        return equalsIgnoreCase(a, "no") || saysYes(a);
    };
    std::string answer;
    if (!context.dialogue->askUntil({{}, msg::kAskWebspace}, yesOrNo, answer)) {
        return ROLE_END_OF_INPUT;
    }
    if (!saysYes(answer)) {
        return ROLE_OK;
    }
    // The folder must exist when it is typed; it is not checked again before the copy.
    AnswerCheck isFolder = [](const std::string& a) { return !a.empty() && isDirectory(a); };
    if (!context.dialogue->askUntil({{}, msg::kAskWebspacePath, msg::kInvalidWebspacePath},
                                    isFolder, backupWebspacePath)) {
        return ROLE_END_OF_INPUT;
    }
    return ROLE_OK;
}

int RestoreWebServer::readAnswer(const ServerAnswer& answer) {
    ServerSettings settings = readServerSettings(answer.entries);
    // Both settings are needed; on refusal the fields keep their earlier values.
    if (settings.httpdConfFile.empty() || settings.nameVirtualHosts.empty()) {
        context.reporter.print(msg::kBadSettings);
        return ROLE_SKIPPED;
    }
    httpdConfFile = std::move(settings.httpdConfFile);
    nameVirtualHost = std::move(settings.nameVirtualHosts);
    return ROLE_OK;
}

void RestoreWebServer::setSettings(std::string confFile, std::vector<std::string> addresses,
                                   std::string webspaceBackup) {
    httpdConfFile = std::move(confFile);
    nameVirtualHost = std::move(addresses);
    backupWebspacePath = std::move(webspaceBackup);
}

int RestoreWebServer::restoreWebServer() {
    context.reporter.print(msg::kRestoring);
    // Stays ROLE_SKIPPED when the list cannot be read or names no domain.
    int status = ROLE_SKIPPED;
    if (!getWebDomains()) {
        // its message is printed
    } else if (webdomains.empty()) {
        context.reporter.print(msg::kNoDomains);
    } else {
        status = restoreSites();
    }
    // Runs whatever happened above, with the init script as the default when the panel sets no
    // service name.
    runServiceCommand(
        serviceSetting(context.panelConfFile, "HttpdServiceName", kDefaultHttpdService), "restart");
    return status;
}

int RestoreWebServer::restoreSites() {
    bool ok = true;
    std::string output;
    // Taken before anything changes: -1 no checker, 0 accepted, above 0 rejected.
    const int checkedBefore = checkConfiguration(output);
    filterWebDomains();
    if (!webdomains.empty()) {
        ok = restoreWebsites() && ok;
    }
    // The accounts before the web content: its entries are given their
    // owners by name, and these accounts may be among them.
    RestoreFTPAccount ftp(context, httpdConfFile, getOldWebspacePath());
    // Any result of zero or below counts as success.
    ok = ftp.createFTPAccounts() <= 0 && ok;
    ok = createSiteOwners(context, httpdConfFile) != ROLE_FAILED && ok;
    if (!backupWebspacePath.empty()) {
        ok = restoreWebspace() != WEBSPACE_COPY_FAILED && ok;
    }
    // Checked again once the sites' folders are there.
    if (merged && checkConfiguration(output) > 0) {
        if (checkedBefore == 0) {
            replaceConfiguration(confBeforeMerge);
            context.reporter.print(msg::kCheckFailed + httpdConfFile);
            ok = false;
        }
        context.reporter.print(output, output.empty() || output.back() != '\n');
    }
    ok = ftp.handOverFTPAccounts() == 0 && ok;
    ftp.restoreFTPAccountStatus();
    ok = restoreStats() && ok;
    ok = setPermissionONNewDomains(context, httpdConfFile, false) != ROLE_FAILED && ok;
    return ok ? ROLE_OK : ROLE_FAILED;
}

bool RestoreWebServer::getWebDomains() {
    // Cleared first, so a failed read leaves no domains.
    webdomains.clear();
    std::vector<std::string> lines;
    if (!readSetLines(context.setFolder, SET_WEB_DOMAINS_FILE, lines)) {
        context.reporter.print(msg::kNoDomainList);
        return false;
    }
    for (const std::string& line : lines) {
        // Blank lines of the set's list are skipped.
        if (!line.empty()) {
            webdomains.push_back(line);
        }
    }
    return true;
}

void RestoreWebServer::filterWebDomains() {
    std::vector<std::string> live;
    // When the live file cannot be read, the list stays whole.
    if (readTextLines(httpdConfFile, live)) {
        webdomains = unservedDomains(webdomains, live);
    }
}

std::string RestoreWebServer::getOldWebspacePath() {
    std::string line;
    return readSetFirstLine(context.setFolder, SET_WEBSPACE_PATH_FILE, line) ==
                   LineReader::Result::Line
               ? line
               : "";
}

bool RestoreWebServer::restoreWebsites() {
    std::string newPath;
    std::string oldPath;
    // The old path is read only when this server has a WebSpace setting; otherwise both paths stay
    // empty for virtualHostsFor.
    if (getParamFromOvixConfFile(context.panelConfFile, newPath, "WebSpace") == OVIXCONF_FOUND) {
        oldPath = getOldWebspacePath();
    }
    std::vector<std::string> backup;
    std::string backupConf;
    if (const int error = readConfCopy(context.setFolder, kWebConfCopy, backupConf, backup);
        error != 0) {
        context.reporter.print(msg::kNoBackupConf + visibleName(backupConf) + ": " +
                               errorText(error));
        return false;
    }
    std::string live;
    if (readWholeFile(httpdConfFile, live) != 0) {
        context.reporter.print(msg::kNoLiveConf + httpdConfFile);
        return false;
    }
    const std::vector<std::string> liveLines = linesOf(live);
    // The NameVirtualHost lines are built against the live lines, before any section is added.
    std::vector<std::string> added = nameVirtualHostLines(nameVirtualHost, liveLines);
    std::vector<LeftOutLine> leftOut;
    const std::vector<std::string> sections =
        virtualHostsFor(backup, webdomains, oldPath, newPath, &leftOut);
    for (const LeftOutLine& out : leftOut) {
        // A set must not make the web server, as root, run a program or read
        // a file of its choice.
        const char* message =
            out.reason == LeftOutReason::ReadsFile ? msg::kFileLeftOut : msg::kProgramLeftOut;
        context.reporter.print(message + visibleName(out.line));
    }
    added.insert(added.end(), sections.begin(), sections.end());
    // Nothing to add: no copy, no write, and merged stays false, so the second check never puts
    // anything back.
    if (added.empty()) {
        return true;
    }
    // The administrator's file as it was before any restore stays beside it.
    const std::string copy = httpdConfFile + APACHE_CONF_COPY_SUFFIX;
    // An existing copy is kept, so a later restore does not overwrite the administrator's original
    // with an already merged file.
    if (!pathExists(copy) && copyFile(httpdConfFile, copy) != 0) {
        context.reporter.print(msg::kNoCopy + httpdConfFile);
        return false;
    }
    std::string content = live;
    // Keeps the first added line off the last live one. Example: live "Listen 80" becomes "Listen
    // 80\n" before the sections.
    if (!content.empty() && content.back() != '\n') {
        content += '\n';
    }
    for (const std::string& line : added) {
        content += line + "\n";
    }
    // Saved before the write; merged is set only after the write succeeds.
    confBeforeMerge = live;
    if (!replaceConfiguration(content)) {
        return false;
    }
    merged = true;
    return true;
}

bool RestoreWebServer::replaceConfiguration(const std::string& content) {
    if (replaceWholeFile(httpdConfFile, content) != 0) {
        context.reporter.print(msg::kNotWritten + httpdConfFile);
        return false;
    }
    return true;
}

int RestoreWebServer::checkConfiguration(std::string& output) {
    output.clear();
    // Only the first executable candidate is run; a later one is never tried, even when the first
    // rejects the file.
    for (const std::string& checker : checkers) {
        if (::access(checker.c_str(), X_OK) == 0) {
            return Command(checker)
                .args({"-t", "-f", httpdConfFile})
                .captureOutput(&output)
                .mergeStderr()
                .deadline(kCheckDeadlineMs)
                .run();
        }
    }
    return -1;
}

int RestoreWebServer::restoreWebspace() {
    std::string webspace;
    if (getParamFromOvixConfFile(context.panelConfFile, webspace, "WebSpace") != OVIXCONF_FOUND) {
        context.reporter.print(msg::kNoWebspace);
        return WEBSPACE_NO_SETTING;
    }
    // Owners by the names the backed-up server gave their ids; an id it did
    // not name (a set made before names were kept), or a name this server
    // lacks, gives root.
    std::vector<std::string> lines;
    // The read result is ignored: a missing owners file gives an empty map, so every owner becomes
    // root.
    readSetLines(context.setFolder, SET_WEB_OWNERS_FILE, lines);
    OwnerMap owners(parseOwnerNames(lines));
    // The lambdas hold owners by reference; it outlives the copy, which ends inside this method.
    const IdMap ids{[&owners](uid_t& uid) { return owners.user(uid); },
                    [&owners](gid_t& gid) { return owners.group(gid); }};
    const TreeCopyOptions options = ownersMappedBy(ids);
    std::vector<CopyProblem> problems;
    if (!copyTreeInto(backupWebspacePath, webspace, problems, options)) {
        printProblems(context.reporter, problems);
        context.reporter.print(msg::kWebspaceFailed);
        return WEBSPACE_COPY_FAILED;
    }
    return WEBSPACE_RESTORED;
}

bool RestoreWebServer::restoreStats() {
    std::string stats;
    if (getParamFromOvixConfFile(context.panelConfFile, stats, "StatsServerName") !=
            OVIXCONF_FOUND ||
        !equalsIgnoreCase(stats, "awstats")) {
        return true;
    }
    UniqueFd backup;
    if (const int error = openSetFolder(context.setFolder, SET_AWSTATS_FOLDER, backup);
        error != 0) {
        context.reporter.print(msg::kStatsFailed);
        // A set from a server without statistics has nothing to restore; a
        // link or a file in the folder's place is no statistics folder.
        return error == ENOENT;
    }
    std::vector<CopyProblem> problems;
    // Copies into statsFolder, "/etc/awstats" unless setStatsFolder changed it.
    if (!copyTreeInto(backup.get(), statsFolder, problems)) {
        printProblems(context.reporter, problems);
        context.reporter.print(msg::kStatsFailed);
        return false;
    }
    return true;
}
