/*
 * Restores the FTP accounts listed in a backup set, in two passes. createFTPAccounts reads the
 * webspace from the panel configuration and the account list from the set, rejects unusable
 * entries, moves homes from the old webspace path to the current one and refuses homes outside it.
 * It leaves existing system accounts alone and creates the rest with useradd, then sets their
 * hashes through chpasswd; each account that succeeds is kept in created. handOverFTPAccounts
 * relies on created and webspacePath, so it must run after createFTPAccounts.
 * restoreFTPAccountStatus separately writes the set's ftpusers file to the configured path.
 */
#include "restoreftpaccount.h"

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "apacheconf.h"
#include "backupset.h"
#include "command.h"
#include "fileops.h"
#include "filetext.h"
#include "pendingfile.h"
#include "reporter.h"
#include "safetree.h"
#include "setfiles.h"
#include "sitefolders.h"

namespace msg {
const char* const kNoWebspace = "Cannot get webspace path so no restore of FTP Accounts";
const char* const kNoFile = "Cannot open ftpaccount file so ftp accounts cannot be restored";
const char* const kNoInsFolder = "Cannot get Installation Folder path ";
const char* const kNoStatus = "Cannot restore ftp accounts status";
const char* const kSkippedLine = "FTP account line not understood, skipped: ";
const char* const kUnusable = "FTP account not restored, its entry is unusable: ";
const char* const kExists = "FTP account exists, left unchanged: ";
const char* const kNotCreated = "Cannot create FTP account: ";
const char* const kNotFound = "FTP account not found, its folders left alone: ";
const char* const kLocked = "FTP account has no password, created locked: ";
const char* const kOutside = "FTP account home outside the webspace, not restored: ";
const char* const kNoPassword = "Cannot set the password of FTP account, left locked: ";
}  // namespace msg

namespace {

const char* const kUserAdd = "/usr/sbin/useradd";
const char* const kChpasswd = "/usr/sbin/chpasswd";
// useradd waits for the password-file lock that another tool may hold.
constexpr int kAccountToolDeadlineMs = kServiceScriptDeadlineMs;

// ':' separates fields in chpasswd's "name:hash" input, and a newline or other control character
// could split or alter that line.
bool hasControlOrColon(const std::string& text) {
    for (char c : text) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Each record is a line "<type> <name>,<home>" followed by its hash on the next line. The comma is
// searched after the space, so a home may contain commas. A record on the last line gets an empty
// hash. A skipped line consumes no hash line, so the hash after it is read as a record and skipped
// too.
std::vector<FtpAccount> parseFtpAccounts(const std::vector<std::string>& lines,
                                         std::vector<std::string>& skipped) {
    std::vector<FtpAccount> accounts;
    skipped.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) {
            continue;
        }
        std::size_t space = line.find(' ');
        std::string type = line.substr(0, space);
        std::size_t comma = space == std::string::npos ? space : line.find(',', space + 1);
        if (comma == std::string::npos || (type != "webadmin" && type != "ftpuser")) {
            skipped.push_back(line);
            continue;
        }
        FtpAccount account;
        account.webAdmin = type == "webadmin";
        account.name = line.substr(space + 1, comma - space - 1);
        account.home = line.substr(comma + 1);
        if (i + 1 < lines.size()) {
            account.hash = lines[++i];
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// Example: oldPath "/var/www/", newPath "/srv/web" and path "/var/www/site1" give
// "/srv/web/site1". "/var/wwwx" is unchanged because of the separator check. An empty or root old
// path never moves anything.
std::string movedFolder(const std::string& path, const std::string& oldPath,
                        const std::string& newPath) {
    const std::string from = withoutTrailingSlashes(oldPath);
    const std::string to = withoutTrailingSlashes(newPath);
    if (from.empty() || from == "/" || path.compare(0, from.size(), from) != 0 ||
        (path.size() > from.size() && path[from.size()] != '/')) {
        return path;
    }
    return to + path.substr(from.size());
}

// Requires an absolute home and rejects ':' or control characters in the home or the hash.
bool isUsableAccount(const FtpAccount& account) {
    return isAccountName(account.name) && !account.home.empty() && account.home[0] == '/' &&
           !hasControlOrColon(account.home) && !hasControlOrColon(account.hash);
}

RestoreFTPAccount::RestoreFTPAccount(RestoreContext restoreContext, std::string confFile,
                                     std::string oldWebspace, std::string ftpusers)
    : context(std::move(restoreContext)),
      httpdConfFile(std::move(confFile)),
      oldWebspacePath(std::move(oldWebspace)),
      ftpusersFile(std::move(ftpusers)) {}

int RestoreFTPAccount::restoreFTPAccounts() {
    const int errors = createFTPAccounts();
    // A negative result from createFTPAccounts is returned as is, with no hand-over; otherwise
    // both passes' error counts are added.
    return errors < 0 ? errors : errors + handOverFTPAccounts();
}

int RestoreFTPAccount::createFTPAccounts() {
    // Cleared so that a repeated call hands over only the accounts it creates itself.
    created.clear();
    if (getParamFromOvixConfFile(context.panelConfFile, webspacePath, "WebSpace") !=
        OVIXCONF_FOUND) {
        context.reporter.print(msg::kNoWebspace);
        return FTP_ACCOUNTS_NO_WEBSPACE;
    }
    std::vector<std::string> lines;
    if (!readSetLines(context.setFolder, SET_FTP_ACCOUNTS_FILE, lines)) {
        context.reporter.print(msg::kNoFile);
        return FTP_ACCOUNTS_NO_FILE;
    }
    std::vector<std::string> skipped;
    std::vector<FtpAccount> accounts = parseFtpAccounts(lines, skipped);
    for (const std::string& line : skipped) {
        context.reporter.print(msg::kSkippedLine + line);
    }
    int errors = 0;
    for (FtpAccount& account : accounts) {
        if (!isUsableAccount(account)) {
            context.reporter.print(msg::kUnusable + account.name);
            ++errors;
            continue;
        }
        // The home is moved before the containment check, so the check applies to the current
        // webspace.
        account.home = movedFolder(account.home, oldWebspacePath, webspacePath);
        if (!isHomeInside(webspacePath, account.home)) {
            // The account would be handed whatever folder its line names.
            context.reporter.print(msg::kOutside + account.name + " " + account.home);
            ++errors;
            continue;
        }
        if (::getpwnam(account.name.c_str()) != nullptr) {
            // Somebody's own account: its folders are not ours to give.
            context.reporter.print(msg::kExists + account.name);
            // Existing accounts are not counted as errors and are not added to created.
            continue;
        }
        if (!createAccount(account)) {
            ++errors;
            continue;
        }
        created.push_back(account);
    }
    return errors;
}

int RestoreFTPAccount::handOverFTPAccounts() {
    int errors = 0;
    SiteFolders folders(webspacePath, context.reporter);
    // The web administrators' sites first, then the way through them to
    // each FTP user's home.
    for (const FtpAccount& account : created) {
        if (account.webAdmin) {
            errors += giveSiteFolders(folders, account) ? 0 : 1;
        }
    }
    for (const FtpAccount& account : created) {
        if (!account.webAdmin) {
            errors += folders.giveFtpAccess(account.name, account.home) ? 0 : 1;
        }
    }
    return errors;
}

bool RestoreFTPAccount::createAccount(const FtpAccount& account) {
    // Created locked: the hash goes to chpasswd on its standard input, never
    // on a command line that every local user can read.
    if (Command(kUserAdd)
            .args({"-s", "/bin/false", "-g", WEB_USERS_GROUP, "-M", "-d", account.home, "-c",
                   account.name, "--", account.name})
            .quiet()
            .deadline(kAccountToolDeadlineMs)
            .run() != 0) {
        context.reporter.print(msg::kNotCreated + account.name);
        return false;
    }
    if (account.hash.empty()) {
        // An empty field would let anybody in; a cut file ends so.
        context.reporter.print(msg::kLocked + account.name);
        // A locked account still counts as created and is handed its folders.
        return true;
    }
    if (setPasswordHash(account.name, account.hash) != 0) {
        context.reporter.print(msg::kNoPassword + account.name);
        // The account exists but is counted as an error and left out of created, so it gets no
        // folders.
        return false;
    }
    return true;
}

int setPasswordHash(const std::string& name, const std::string& hash) {
    // The input is an in-memory file that is written, then rewound to offset 0 so chpasswd reads
    // from the start. Setup failures return errno, or EIO when errno is 0; otherwise the result is
    // chpasswd's status. -e tells chpasswd the password is already hashed.
    UniqueFd input(::memfd_create("ovixrestore-password", MFD_CLOEXEC));
    if (!input.valid() || !writeAll(input.get(), name + ":" + hash + "\n") ||
        ::lseek(input.get(), 0, SEEK_SET) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return Command(kChpasswd)
        .arg("-e")
        .stdinFromFd(input.get())
        .quiet()
        .deadline(kAccountToolDeadlineMs)
        .run();
}

bool isHomeInside(const std::string& webspace, const std::string& home) {
    std::string below;
    // below must be non-empty, so a home equal to the webspace itself is refused.
    return pathBelow(webspace, home, below) && !below.empty();
}

bool RestoreFTPAccount::giveSiteFolders(SiteFolders& folders, const FtpAccount& account) {
    const struct passwd* entry = ::getpwnam(account.name.c_str());
    if (entry == nullptr) {
        context.reporter.print(msg::kNotFound + account.name);
        return false;
    }
    const Owner owner{entry->pw_uid, entry->pw_gid};
    std::vector<std::string> sites;
    bool ok = folders.giveHome(account.home, owner, 04751, sites);
    // The Apache user is read once per object and shared by every web administrator.
    if (!apacheUserRead) {
        apacheUser = apacheAccount(httpdConfFile, context.reporter);
        apacheUserRead = true;
    }
    for (const std::string& site : sites) {
        // The recipe is applied to every site even when giveHome failed; ok collects all failures.
        ok = folders.applyWebAdminRecipe(site, owner, apacheUser) && ok;
    }
    return ok;
}

bool RestoreFTPAccount::restoreFTPAccountStatus() {
    std::string insFolder;
    // Fails when the panel configuration has no InsFolder entry.
    if (getParamFromOvixConfFile(context.panelConfFile, insFolder, "InsFolder") != OVIXCONF_FOUND) {
        context.reporter.print(msg::kNoInsFolder);
        return false;
    }
    std::string content;
    if (readSetFile(context.setFolder, SET_FTP_USERS_FILE, content) != 0 ||
        !writeFileAtomic(ftpusersFile, content, 0644)) {
        context.reporter.print(msg::kNoStatus);
        return false;
    }
    return true;
}
