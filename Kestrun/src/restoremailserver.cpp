/*
 * Restores the mail role from the backup set for whichever mail server the panel configuration
 * names. restoreMailServer runs restoreMail and then restarts the server. restoreMail sends qmail
 * to restoreQMail. For Postfix it makes the domain folders, rewrites the shared /etc/vmail account
 * files and copies the spool messages. For sendmail it first drops domains that linuxconf already
 * has, then merges linuxconf and makes the per-domain account files. Every step that fails sets
 * itemFailed instead of stopping the role, so later steps still run and the final result reports
 * the failure.
 */
#include "restoremailserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "command.h"
#include "extractToken.h"
#include "fileops.h"
#include "filetext.h"
#include "mailaccounts.h"
#include "mailmessages.h"
#include "pendingfile.h"
#include "reporter.h"
#include "servicescript.h"
#include "setfiles.h"
#include "sysutil.h"

namespace msg {
const char* const kRestoring = "Restoring Mail Server";
const char* const kRestored = "Mail Server is restored successfully";
const char* const kRestoreFailed = "Mail Server restore is failed";
const char* const kNoDomains = "cannot get mail domains so no restore of mail server";
const char* const kNoVirtualDomains = "Cannot restore Virtual Mail Domains";
const char* const kNothingToRestore = "Cannot opend lcconf file or nothing to restore";
const char* const kNoLinuxconf = "Cannot open LCconf file ";
const char* const kDomainExists = "Domain already exist = ";
const char* const kNoMergeFiles = "Cannot open  file to restore LC";
const char* const kNoDomainFolders = "Cannot restore mail directories for Maildomain ";
const char* const kNoAccounts = "Unable to restore user accounts for domain  ";
const char* const kNoAlias = "Unable to restore alias for domain  ";
const char* const kHomeRefused = "Mailbox folder outside the domain's mail spool, refused: ";
const char* const kNoHome = "Cannot create mailbox folder ";
const char* const kCommandFailed = "Command failed: ";
}  // namespace msg

namespace {

const char* const kLinuxconf = "/etc/conf.linuxconf";
const char* const kLinuxconfSaved = "/etc/conf.linuxconf.ovixbackup";
const char* const kVmail = "/etc/vmail/";
const char* const kPostfixDomainsFile = "/etc/VirtualHosts";
const char* const kSendmailDomainsFile = "/etc/VirtualDomains";
const char* const kSetLinuxconf = "mail/domains/conf.linuxconf";

// The panel's administrator account owns the mail folders; the mail users
// of sendmail and Postfix are in these groups.
const char* const kOwnerAccount = "ovixadmin";
const char* const kMailAccount = "mail";
const char* const kSendmailUsersGroup = "popusers";
const char* const kPostfixUsersGroup = "ovixadmin";

constexpr mode_t kSpoolMode = 0775;
constexpr mode_t kMailFolderMode = 02775;
constexpr mode_t kPostfixHomeMode = 02777;
constexpr mode_t kNewFileMode = 0644;

// Defaults of the mail server's restart settings.
const char* const kDefaultMailService = "/etc/init.d/sendmail";
const char* const kQMailCtl = "/usr/bin/qmailctl";
const char* const kQMailInit = "/etc/init.d/qmail";

// O_NONBLOCK keeps the open from hanging when the path is a FIFO; the descriptor is closed again
// at once, so only readability is tested.
bool canRead(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.valid();
}

}  // namespace

// backupPath and ids read from context, which works only because context is declared before them
// and so is initialized first.
RestoreMailServer::RestoreMailServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)), backupPath(context.setFolder), ids(context.reporter) {}

int RestoreMailServer::restoreMailServer() {
    Reporter& reporter = context.reporter;
    reporter.print(msg::kRestoring);
    const int restored = restoreMail();
    // The success message needs both an attempted restore and no failed item; a skipped role (0)
    // prints the failure text yet returns ROLE_SKIPPED.
    const bool ok = restored != 0 && !itemFailed;
    reporter.print(ok ? msg::kRestored : msg::kRestoreFailed);
    // The restart runs even when nothing was restored or an item failed.
    restartMailServer();
    if (restored == 0) {
        return ROLE_SKIPPED;
    }
    return itemFailed ? ROLE_FAILED : ROLE_OK;
}

void RestoreMailServer::restartMailServer() {
    std::string name;
    // For qmail the control program's reload is preferred, then the init script's restart; when
    // neither can be opened nothing is restarted.
    if (readMailKind(context.panelConfFile, &name) == MailKind::QMail) {
        if (canRead(kQMailCtl)) {
            Command(kQMailCtl).arg("reload").deadline(kServiceScriptDeadlineMs).run();
        } else if (canRead(kQMailInit)) {
            runServiceCommand(kQMailInit, "restart");
        }
        return;
    }
    // Any other kind restarts the service named by MailServerServiceName, or sendmail's init
    // script when that setting is absent.
    runServiceCommand(
        serviceSetting(context.panelConfFile, "MailServerServiceName", kDefaultMailService),
        "restart");
}

int RestoreMailServer::restoreMail() {
    Reporter& reporter = context.reporter;
    if (!getMailDomains()) {
        reporter.print(msg::kNoDomains);
        return 0;
    }
    // The whole list is kept before the sendmail filter shrinks mailDomains, so spool messages and
    // mailboxes cover every domain of the set, including those already in linuxconf.
    totalMailDomains = mailDomains;
    switch (readMailKind(context.panelConfFile)) {
        case MailKind::QMail:
            // Not configured or restored in part: either way the role did
            // not restore the set's mail, and its reason has been printed.
            if (restoreQMail() != kQMailDone) {
                itemFailed = true;
            }
            // qmail counts as attempted whatever restoreQMail returned; only itemFailed tells a
            // failure apart.
            return 1;
        case MailKind::Postfix:
            // The Postfix path never reads linuxconf; each of its three steps runs even when an
            // earlier one failed.
            if (!restoreVirtualDomains()) {
                reporter.print(msg::kNoVirtualDomains);
                itemFailed = true;
            }
            if (restorePostfixMailBoxes() != 0) {
                itemFailed = true;
            }
            if (!restoreSpoolMessages()) {
                itemFailed = true;
            }
            return 1;
        default:
            break;
    }
    // Nothing is restored when linuxconf cannot be read or every domain of the set is already in
    // it.
    if (filterExistingMailDomains() == LC_CONFFILE_OPEN_ERROR || mailDomains.empty()) {
        reporter.print(msg::kNothingToRestore);
        return 0;
    }
    if (restoreLC() != 0) {
        itemFailed = true;
    }
    if (!restoreVirtualDomains()) {
        reporter.print(msg::kNoVirtualDomains);
        itemFailed = true;
    }
    if (restoreMailBoxes() != 0) {
        itemFailed = true;
    }
    if (!restoreSpoolMessages()) {
        itemFailed = true;
    }
    return 1;
}

bool RestoreMailServer::restoreSpoolMessages() {
    MailMessages messages(backupPath, context.reporter);
    bool restored = messages.open();
    // The copies run even if the mailspace failed to open, and restored stays on the right of &&
    // so every domain's copy is still attempted after a failure.
    for (const std::string& domain : totalMailDomains) {
        // A name that cannot be a folder name was refused with the folders.
        if (isSafeSetFileName(domain)) {
            restored = messages.copy(domain, MAIL_SPOOL_FOLDER, domain) && restored;
        }
    }
    return restored;
}

bool RestoreMailServer::getMailDomains() {
    UniqueFd list;
    // False when the list cannot be opened or a read fails partway; an empty but readable list
    // still counts as true.
    if (openSetFile(backupPath, SET_MAIL_DOMAINS_FILE, list) != 0) {
        return false;
    }
    LineReader reader(std::move(list));
    std::string line;
    LineReader::Result result;
    while ((result = reader.next(line)) == LineReader::Result::Line) {
        // Blank lines are skipped, so no empty domain name enters the lists.
        if (!line.empty()) {
            mailDomains.push_back(line);
        }
    }
    return result == LineReader::Result::End;
}

int RestoreMailServer::filterExistingMailDomains() {
    std::string live;
    if (readWholeFile(kLinuxconf, live) != 0) {
        context.reporter.print(msg::kNoLinuxconf);
        return LC_CONFFILE_OPEN_ERROR;
    }
    bool sectionSeen = false;
    for (const std::string& domain : linuxconfDomains(nonEmptyLines(live), sectionSeen)) {
        // Every duplicate of an existing domain is erased, not just the first, and each erase is
        // reported.
        for (auto it = mailDomains.begin(); it != mailDomains.end();) {
            if (*it == domain) {
                context.reporter.print(msg::kDomainExists + domain);
                it = mailDomains.erase(it);
            } else {
                ++it;
            }
        }
    }
    return sectionSeen ? LC_VDOMAIN_EXIST : LC_VDOMAIN_NOT_EXIST;
}

int RestoreMailServer::restoreLC() {
    std::string set;
    std::string live;
    if (readSetFile(backupPath, kSetLinuxconf, set) != 0 || readWholeFile(kLinuxconf, live) != 0) {
        context.reporter.print(msg::kNoMergeFiles);
        return 1;
    }
    // The merge takes the filtered mailDomains, so the set's sections for domains linuxconf
    // already had are not added again.
    const std::string merged = mergeLinuxconf(nonEmptyLines(live), nonEmptyLines(set), mailDomains);
    // The saved copy first; the live file is then replaced whole, keeping its
    // mode and owner, so it is never missing or half-written.
    int error = copyFile(kLinuxconf, kLinuxconfSaved);
    if (error == 0) {
        error = replaceWholeFile(kLinuxconf, merged);
    }
    if (error != 0) {
        context.reporter.print(msg::kNoMergeFiles);
        context.reporter.print(std::string(kLinuxconf) + ": " + errorText(error));
        return 1;
    }
    return 0;
}

bool RestoreMailServer::restoreVirtualDomains() {
    const bool postfix = readMailKind(context.panelConfFile) == MailKind::Postfix;
    const std::string target = postfix ? kPostfixDomainsFile : kSendmailDomainsFile;
    // copyOntoLive returns 0 on success, so this returns false only when the live list was missing
    // and could not be copied from the set; an existing live list is kept as it is.
    if (!pathExists(target) && copyOntoLive(SET_MAIL_DOMAINS_FILE, target)) {
        return false;
    }
    std::string content;
    if (readWholeFile(target, content) != 0) {
        return false;
    }
    int count = 0;
    int failures = 0;
    // Folders are made for every domain in the live list, whether or not it came from this set.
    for (const std::string& domain : nonEmptyLines(content)) {
        ++count;
        if (!isSafeSetFileName(domain) ||
            createMailDomainDirs(domain.c_str(), kOwnerAccount) != 0) {
            context.reporter.print(msg::kNoDomainFolders + domain);
            ++failures;
        }
    }
    return virtualDomainsRestored(count, failures);
}

int RestoreMailServer::makeMailFolder(const std::string& folder, const std::string& owner,
                                      mode_t mode) {
    // Every mail folder lies below the spool root; each folder on the way is
    // opened without following a link, so a link planted in the spool leads
    // nothing out of it.
    const std::string root = mailSpoolFolder("");
    // Only the spool root's own text is checked here; links are handled by the walk below.
    if (folder.compare(0, root.size(), root) != 0) {
        return EINVAL;
    }
    UniqueFd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current.valid()) {
        return errno;
    }
    std::vector<std::string> names;
    parse(withoutTrailingSlashes(folder.substr(root.size())), "/", names);
    // The spool root itself, or a path of slashes only, gives no names and is refused.
    if (names.empty()) {
        return EINVAL;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty() || name == "." || name == "..") {
            return EINVAL;
        }
        // Only the last component is created; every folder above it must already exist, or openat
        // fails.
        if (i + 1 == names.size() && ::mkdirat(current.get(), name.c_str(), kMailFolderMode) != 0 &&
            errno != EEXIST) {
            return errno;
        }
        UniqueFd next(
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // O_NOFOLLOW on a link gives ELOOP, which is reported as ENOTDIR.
            return errno == ELOOP ? ENOTDIR : errno;
        }
        current = std::move(next);
    }
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    gid_t ownerGroup;
    uid_t mailUid;
    // A missing account leaves uid at -1, which fchown treats as "leave unchanged"; the group is
    // the primary group of the "mail" account, not the owner's.
    if (!ids.user(owner, uid, ownerGroup)) {
        uid = static_cast<uid_t>(-1);
    }
    if (!ids.user(kMailAccount, mailUid, gid)) {
        gid = static_cast<gid_t>(-1);
    }
    // The owner first: changing it clears set-id bits, which the mode then
    // puts back.
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        ::fchown(current.get(), uid, gid) != 0) {
        return errno;
    }
    return ::fchmod(current.get(), mode) == 0 ? 0 : errno;
}

int RestoreMailServer::createMailDomainDirs(const char* DName, const char* SysUserName) {
    const std::string domain = mailSpoolFolder(DName);
    // Parents come before children because makeMailFolder creates only the last component;
    // reordering would make the deeper folders fail.
    const std::pair<std::string, mode_t> folders[] = {
        {domain, kSpoolMode},
        {domain + "/mail", kMailFolderMode},
        {domain + "/mail/inbox", kMailFolderMode},
        {domain + "/mail/home", kMailFolderMode},
        {domain + "/mail/home/oldaccounts", kMailFolderMode},
    };
    for (const auto& folder : folders) {
        int error = makeMailFolder(folder.first, SysUserName, folder.second);
        if (error != 0) {
            context.reporter.print(folder.first + ": " + errorText(error));
            // The first folder that fails stops the domain, and the folders after it are not
            // tried.
            return 1;
        }
    }
    return 0;
}

std::string RestoreMailServer::oldMailGroup() {
    std::string content;
    if (readSetFile(backupPath, SET_MAIL_GROUP_FILE, content) != 0) {
        return std::string();
    }
    const std::vector<std::string> lines = nonEmptyLines(content);
    // Empty when the set has no mailgroup file or it holds only blank lines.
    return lines.empty() ? std::string() : lines.back();
}

GroupRewrite RestoreMailServer::groupRewrite(const char* otherGroup) {
    GroupRewrite rewrite;
    rewrite.oldMailGroup = oldMailGroup();
    gid_t gid;
    // Each gid goes in as decimal text; a group that does not exist leaves its field empty.
    if (ids.group(kMailAccount, gid)) {
        rewrite.mailGroup = std::to_string(gid);
    }
    if (ids.group(otherGroup, gid)) {
        rewrite.otherGroup = std::to_string(gid);
    }
    return rewrite;
}

int RestoreMailServer::restoreAccountFile(const std::string& setFile, const std::string& target,
                                          const GroupRewrite& rewrite,
                                          const std::vector<std::string>& homeDomains,
                                          mode_t homeMode) {
    std::string content;
    if (readSetFile(backupPath, setFile, content) != 0) {
        return ACCOUNTS_NO_SET_FILE;
    }
    std::string accounts;
    for (const std::string& line : nonEmptyLines(content)) {
        std::string rewritten;
        std::string home;
        // Lines that rewriteAccountLine rejects are dropped silently and do not mark a failure.
        if (!rewriteAccountLine(line, rewrite, rewritten, home)) {
            continue;
        }
        bool inside = false;
        for (const std::string& domain : homeDomains) {
            // A home is accepted when it is the mail home of any listed domain that can be a
            // folder name.
            inside = inside || (isSafeSetFileName(domain) && isMailHomeOf(home, domain));
        }
        // A refused home drops only its line and lets the rest of the file go on.
        if (!inside) {
            context.reporter.print(msg::kHomeRefused + home);
            itemFailed = true;
            continue;
        }
        int error = makeMailFolder(home, kOwnerAccount, homeMode);
        if (error != 0) {
            context.reporter.print(msg::kNoHome + home + ": " + errorText(error));
            // Returning here, before any write, leaves the live file as it was even when earlier
            // homes were already made.
            return ACCOUNTS_NO_HOME;
        }
        accounts += rewritten + "\n";
    }
    // An existing target keeps its mode and owner; a new one is created with mode 0644.
    int error = pathExists(target) ? replaceWholeFile(target, accounts)
                                   : (writeFileAtomic(target, accounts, kNewFileMode) ? 0 : EIO);
    if (error != 0) {
        context.reporter.print(target + ": " + errorText(error));
        return ACCOUNTS_NOT_WRITTEN;
    }
    return ACCOUNTS_DONE;
}

int RestoreMailServer::copyOntoLive(const std::string& from, const std::string& to) {
    std::string content;
    struct stat st;
    // st is filled by readSetFile and used only to give a new target the set file's permission
    // bits.
    int error = readSetFile(backupPath, from, content, &st);
    if (error != 0) {
        return error;
    }
    if (pathExists(to)) {
        return replaceWholeFile(to, content);
    }
    // Masking with 0777 drops set-id and sticky bits from the set file's mode.
    return writeFileAtomic(to, content, st.st_mode & 0777) ? 0 : EIO;
}

bool RestoreMailServer::runMailCommand(const std::string& program,
                                       const std::vector<std::string>& args) {
    // Any nonzero result from run counts as a failure; the command line is then reported joined
    // with spaces.
    if (Command(program).args(args).deadline(kServiceScriptDeadlineMs).run() == 0) {
        return true;
    }
    std::string text = program;
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    context.reporter.print(msg::kCommandFailed + text);
    return false;
}

int RestoreMailServer::restoreMailBoxes() {
    const GroupRewrite rewrite = groupRewrite(kSendmailUsersGroup);
    const std::string accounts = SET_MAIL_ACCOUNTS_FOLDER "/";
    int failures = 0;
    for (const std::string& domain : totalMailDomains) {
        // A domain name that cannot be a file name is counted as failed without touching the set.
        if (!isSafeSetFileName(domain)) {
            context.reporter.print(msg::kNoAccounts + domain);
            ++failures;
            continue;
        }
        const std::string passwd = kVmail + std::string("passwd.") + domain;
        if (pathExists(passwd)) {
            continue;  // restored before: never overwritten
        }
        // A domain's homes must lie in that domain's own spool folder.
        int result = restoreAccountFile(accounts + "passwd." + domain, passwd, rewrite, {domain},
                                        kMailFolderMode);
        // A home that cannot be made ends the whole loop, so the domains after it are not
        // restored.
        if (result == ACCOUNTS_NO_HOME) {
            itemFailed = true;
            return 1;
        }
        // Short-circuiting means the shadow file is copied only after the passwd file was written.
        if (result != ACCOUNTS_DONE ||
            copyOntoLive(accounts + "shadow." + domain, kVmail + std::string("shadow.") + domain) !=
                0) {
            context.reporter.print(msg::kNoAccounts + domain);
            ++failures;
        }
        // Sets have no aliases unless somebody put them there.
        const int error =
            copyOntoLive(accounts + "aliases." + domain, kVmail + std::string("aliases.") + domain);
        // ENOENT means the set has no aliases for this domain and is not a failure.
        if (error != 0 && error != ENOENT) {
            context.reporter.print(msg::kNoAlias + domain);
            itemFailed = true;
        }
    }
    return failures;
}

int RestoreMailServer::restorePostfixMailBoxes() {
    const GroupRewrite rewrite = groupRewrite(kPostfixUsersGroup);
    const std::string accounts = SET_MAIL_ACCOUNTS_FOLDER "/";
    const std::string vpasswd = kVmail + std::string("vpasswd");
    const std::string vshadow = kVmail + std::string("vshadow");
    const std::string vmaps = kVmail + std::string("vmaps.txt");
    const std::string valias = kVmail + std::string("valias.txt");
    int failures = 0;
    auto failed = [&]() {
        context.reporter.print(msg::kNoAccounts);
        ++failures;
    };
    // Before the set's copy replaces the live file, it is kept beside it; a failed save is counted
    // but does not stop the restore.
    if (pathExists(vpasswd) && copyFile(vpasswd, vpasswd + ".ovixrestore") != 0) {
        failed();
    }
    // Homes may lie in the spool of any of the set's domains, because the Postfix account file is
    // shared by all of them.
    int result = restoreAccountFile(accounts + "vpasswd", vpasswd, rewrite, totalMailDomains,
                                    kPostfixHomeMode);
    if (result == ACCOUNTS_NO_HOME) {
        // Returning before vshadow and vmaps leaves them untouched, so the three files are not
        // left out of step.
        return 1;
    }
    if (result != ACCOUNTS_DONE) {
        failed();
    }
    if (pathExists(vshadow) && copyFile(vshadow, vshadow + ".ovixrestore") != 0) {
        failed();
    }
    if (copyOntoLive(accounts + "vshadow", vshadow) != 0) {
        failed();
    }
    if (pathExists(vmaps) && copyFile(vmaps, kVmail + std::string("vmaps.ovixrestore")) != 0) {
        failed();
    }
    if (copyOntoLive(accounts + "vmaps.txt", vmaps) != 0) {
        // postmap and the reload run only when the map was copied; their failures were already
        // printed by runMailCommand, so only the count grows.
        failed();
    } else if (!runMailCommand("postmap", {vmaps}) || !runMailCommand("postfix", {"reload"})) {
        ++failures;
    }
    // An existing alias file is kept untouched; a missing one is created empty so that postmap has
    // a file to index.
    if (!pathExists(valias)) {
        if (!writeFileAtomic(valias, "", kNewFileMode)) {
            failed();
        } else if (!runMailCommand("postmap", {valias}) || !runMailCommand("postfix", {"reload"})) {
            ++failures;
        }
    }
    return failures;
}
