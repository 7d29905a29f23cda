/*
 * Backs up the mail server. readAnswer keeps the accepted mail domains and whether the answer was
 * valid. run calls backupMailServer, which makes the accounts and domains folders, then writes the
 * domain list, copies the account files the mail kind needs, and refreshes a copy of the messages
 * in the location's mailspace folder. When the settings are remote, mirrorMessages then sends the
 * store's domain folders to the FTP server. backupMessages sets storeKind, storeFolder and
 * storeDomains, and mirrorMessages reads them, so the order of these calls matters. Each step runs
 * even when an earlier one failed.
 */
#include "backupmailserver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "backupset.h"
#include "fileops.h"
#include "filetext.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "parallel.h"
#include "pendingfile.h"
#include "remotebackup.h"
#include "safetree.h"
#include "serveranswers.h"
#include "sysutil.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get Mail Domanins";
const char* const kBackingUp = "Backing up Mail Server";
const char* const kInvalidPacket = "Invalid Mail Server packet from Ovix Server";
const char* const kInvalidAnswer =
    "Not a valid Mail Server information, aborting Mail Server backup";
const char* const kDone = "Mail server backed up successfully";
const char* const kQMail = "Mail Server is QMail";
const char* const kPostfix = "Mail Server is Postfix";
const char* const kSendmail = "Mail Server is SendMail";
const char* const kNoVPopPrint = "Cannot get path for VPopHomeDir from OVIXCONFFILE";
const char* const kNoVPopLog =
    "Cannot get path for VPopHomeDir from OVIXCONFFILE, So no backup of QMail server";
const char* const kNoLinuxconf = "Cannot backup linuxconf";
const char* const kCannotExecute = "Cannot Execute Command ";
const char* const kDomainsNotWritten = "Cannot write the mail domain list ";
const char* const kCannotCreateFolder = "Cannot create folder ";
const char* const kCopyingMessages = "Copying the mail messages into ";
const char* const kBadDomain = "Mail domain not copied, its name cannot be a folder name: ";
const char* const kNoDomainFolder = "No mail folder for domain, nothing copied: ";
const char* const kCannotReadFolder = "Cannot read the mail folder ";
const char* const kVanished = "Mail message vanished while it was backed up: ";
const char* const kNotCopied = "Cannot back up mail ";
const char* const kSpecial = "Not a file, folder or link, not backed up: ";
const char* const kIncomplete = "Mail messages backup incomplete, entries not copied: ";
const char* const kNoMirrorConnection =
    "Cannot connect with ftp server. so remote mail messages backup cannot be done";
}  // namespace msg

namespace {

const char* const kVPopHomeKey = "VPopHomeDir";

// Mode of the files the role writes itself into the set.
constexpr mode_t kSetFileMode = 0644;

// The text of a file read through LineReader (a link is followed: the
// mail server's configuration names it), one line feed after each line.
bool readAccountFile(const std::string& path, std::string& content) {
    std::vector<std::string> lines;
    if (!readTextLines(path, lines)) {
        return false;
    }
    content.clear();
    for (const std::string& line : lines) {
        content += line + "\n";
    }
    return true;
}

// Where the mail messages go on the FTP server.
const char* const kRemoteMailspace = "/" MAILSPACE_FOLDER;

// A message that vanished while it was copied is told, never counted: flags
// rename messages, users delete them.
const CopyProblemTexts kCopyTexts = {msg::kVanished, msg::kNotCopied, msg::kSpecial};

}  // namespace

// The same filter serves the local copy and the remote mirror. Top-level dot entries are always
// skipped; only QMail copies the top-level folders alone.
CopyFilter mailCopyFilter(MailKind kind) {
    CopyFilter filter;
    // The copy's temporary files lie there, and no message does.
    filter.skipTopDotEntries = true;
    // vpopmail keeps the domain's password file, its database and the
    // delivery instructions beside the mailbox folders: the restore writes
    // the first from the set, builds none of the others, and a delivery
    // instruction can run a program.
    filter.topFoldersOnly = kind == MailKind::QMail;
    return filter;
}

// A name that isSafeSetFileName refuses is logged, adds one to the caller's count in refused and
// is dropped. A domain is also dropped, with a warning, only when readFileInfo gives ENOENT. Any
// other result keeps it, so the copy reports the real problem. The kept domains keep their order.
std::vector<std::string> mailStoreDomains(const std::string& store,
                                          const std::vector<std::string>& domains,
                                          Reporter& reporter, long long& refused) {
    std::vector<std::string> kept;
    for (const std::string& domain : domains) {
        if (!isSafeSetFileName(domain)) {
            // The name would lead the copy out of the store or the mailspace.
            reporter.log(msg::kBadDomain + visibleName(domain), Severity::Failure);
            ++refused;
            continue;
        }
        const std::string folder = store + "/" + domain;
        FileInfo info;
        if (readFileInfo(folder, info) == ENOENT) {
            // Nothing to copy is passed over, not failed.
            reporter.log(msg::kNoDomainFolder + folder, Severity::Warning);
            continue;
        }
        kept.push_back(domain);
    }
    return kept;
}

// The work for each domain is done through runInOrder in three steps. The first makes its folder
// under mailspace, the second copies into it while recording into the domain's own Reporter, and
// the third replays the record and merges the counts in list order. The result counts one per
// domain that failed for a reason other than ENOENT, plus the entries logCopyProblems counted for
// it.
long long refreshMailCopy(const std::string& store, int mailspace,
                          const std::vector<std::string>& domains, const CopyFilter& filter,
                          Reporter& reporter, CopyStats& stats, const FolderCopier& copy) {
    // What a domain's copy did, kept apart while domains are copied a few
    // at a time and told whole, in the order of the list, by this thread.
    struct DomainCopy {
        std::string source;
        UniqueFd folder;
        int error = 0;
        CopyStats stats;
        long long failed = 0;
        Reporter told;  // recording
    };
    // Sized up front, so the copy steps running at once each write only their own element and no
    // element ever moves.
    std::vector<DomainCopy> copies(domains.size());
    long long failed = 0;
    runInOrder(
        domains.size(), parallelWorkers(),
        [&](std::size_t i) {
            DomainCopy& domain = copies[i];
            domain.source = store + "/" + domains[i];
            // The name is checked here again, since this function takes any list. An unsafe name
            // gets EINVAL and is counted as failed in the last step.
            domain.error = isSafeSetFileName(domains[i]) ? 0 : EINVAL;
            if (domain.error == 0) {
                domain.error = makeBackupFolderAt(mailspace, domains[i], domain.folder);
            }
            return domain.error == 0;
        },
        [&](std::size_t i) {
            DomainCopy& domain = copies[i];
            domain.error =
                copy(domain.source, domain.folder.get(), filter, domain.stats,
                     logCopyProblems(domain.told, domain.source, kCopyTexts, &domain.failed));
        },
        [&](std::size_t i) {
            DomainCopy& domain = copies[i];
            // Replaying first puts a domain's own messages before its summary line.
            domain.told.replayTo(reporter);
            // A domain whose folder is missing gives only a warning, as in mailStoreDomains.
            if (domain.error == ENOENT) {
                reporter.log(msg::kNoDomainFolder + domain.source, Severity::Warning);
            } else if (domain.error != 0) {
                reporter.log(msg::kCannotReadFolder + visibleName(domain.source) + ": " +
                                 errorText(domain.error),
                             Severity::Failure);
                ++failed;
            }
            failed += domain.failed;
            stats.filesCopied += domain.stats.filesCopied;
            stats.filesUnchanged += domain.stats.filesUnchanged;
            stats.bytesCopied += domain.stats.bytesCopied;
            stats.vanished += domain.stats.vanished;
            stats.failed += domain.stats.failed;
            stats.special += domain.stats.special;
            // Each domain's folder is closed once its results are merged, not at the end of the
            // whole run.
            domain.folder.reset();
        });
    return failed;
}

const RoleQuestion BackupMailServer::kQuestion = {
    ACTION_SERVER_MAIL_DOMAINS,  // action
    kGreetingSize,               // greetingSize
    msg::kNoConnection,          // noConnectionLog
    msg::kNoConnection,          // noConnectionPrint
    true,                        // addressLineEnd
    msg::kBackingUp,             // startLog
    nullptr,                     // startPrint
    msg::kInvalidPacket,         // invalidPacket
    true,                        // invalidLineEnd
    false,                       // readsOtherAnswers
};

BackupMailServer::BackupMailServer(const BackupContext& runContext, MailFiles mailFiles)
    : context(runContext), files(std::move(mailFiles)), targetPath(runContext.location) {
    // An empty path for the panel's configuration means the default OVIXCONFFILE.
    if (files.panelConf.empty()) {
        files.panelConf = OVIXCONFFILE;
    }
}

void BackupMailServer::readAnswer(const std::vector<std::string>& entries) {
    MailDomains mail = readMailDomains(entries);
    mailDomains = acceptedDomainNames(std::move(mail.domains));
    valid = mail.valid;
}

// remote is read before the backup. The message of success is printed when the local part is
// complete. The mirror runs even after a local failure, and a failed mirror makes the role fail
// even after that message.
int BackupMailServer::run() {
    if (!valid) {
        logUnusableAnswer(context, msg::kInvalidAnswer);
        return ROLE_FAILED;
    }
    const bool remote = context.settings != nullptr && context.settings->isRemote();
    int result = backupMailServer();
    if (result == MAIL_BACKUP_DONE) {
        context.reporter->print(msg::kDone);
    }
    if (remote && !mirrorMessages()) {
        result = MAIL_BACKUP_INCOMPLETE;
    }
    return result == MAIL_BACKUP_DONE ? ROLE_DONE : ROLE_FAILED;
}

// Without both folders, no list, account file or message is backed up.
int BackupMailServer::backupMailServer() {
    if (!makeSetFolders(context, SET_MAIL_ACCOUNTS_FOLDER) ||
        !makeSetFolders(context, SET_MAIL_DOMAINS_FOLDER)) {
        return MAIL_BACKUP_NO_FOLDER;
    }
    bool complete = backupMailDomains();
    complete = backupMailBoxes() && complete;
    complete = backupMessages() && complete;
    return complete ? MAIL_BACKUP_DONE : MAIL_BACKUP_INCOMPLETE;
}

// Only QMail needs VPopHomeDir; the other kinds pass an empty home to mailStoreFolder. Trailing
// slashes are removed, so "/a/" and "/a" give the same store.
bool BackupMailServer::readMailStore() {
    storeKind = readMailKind(files.panelConf);
    std::string vpopHome;
    if (storeKind == MailKind::QMail &&
        getParamFromOvixConfFile(files.panelConf, vpopHome, kVPopHomeKey) != OVIXCONF_FOUND) {
        return false;
    }
    storeFolder = mailStoreFolder(storeKind, withoutTrailingSlashes(vpopHome));
    return true;
}

// The location must open as Safe, or no local copy is made. A remote run only opens a mailspace
// folder that already exists, with O_NOFOLLOW, so a link in its place is not followed. When
// readMailStore fails, false is returned before storeDomains is set.
bool BackupMailServer::backupMessages() {
    Reporter& reporter = *context.reporter;
    if (!readMailStore()) {
        return false;
    }
    const bool remote = context.settings != nullptr && context.settings->isRemote();
    const std::string destination = targetPath + "/" MAILSPACE_FOLDER;
    UniqueFd location;
    UniqueFd mailspace;
    std::string offending;
    if (openBackupLocation(targetPath, false, location, offending) == LocationStatus::Safe) {
        if (!remote) {
            makeBackupFolderAt(location.get(), MAILSPACE_FOLDER, mailspace);
        } else {
            // A remote backup keeps a local copy only where one was made before.
            mailspace.reset(::openat(location.get(), MAILSPACE_FOLDER,
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    if (mailspace.valid()) {
        reporter.log(msg::kCopyingMessages + destination);
    }
    long long failed = 0;
    // storeDomains is set before the mailspace check, so a remote run without a local copy still
    // has domains to mirror.
    storeDomains = mailStoreDomains(storeFolder, mailDomains, reporter, failed);
    if (!mailspace.valid() && !remote) {
        reporter.failure(msg::kCannotCreateFolder + destination);
        return false;
    }
    if (mailspace.valid()) {
        CopyStats stats;
        failed += refreshMailCopy(storeFolder, mailspace.get(), storeDomains,
                                  mailCopyFilter(storeKind), reporter, stats);
    }
    // failed adds up refused names, domain folders that could not be read and entries not copied;
    // any of them makes the backup incomplete.
    if (failed > 0) {
        reporter.failure(msg::kIncomplete + std::to_string(failed));
        return false;
    }
    return true;
}

// Each kept domain's store folder goes to the same domain name under the remote mailspace folder.
// Without a connection the mirror fails without trying.
bool BackupMailServer::mirrorMessages() {
    std::vector<MirrorFolder> folders;
    for (const std::string& domain : storeDomains) {
        folders.push_back(
            {storeFolder + "/" + domain, std::string(kRemoteMailspace) + "/" + domain});
    }
    if (context.remote == nullptr) {
        context.reporter->failure(msg::kNoMirrorConnection);
        return false;
    }
    return mirrorToRemote(*context.remote, *context.reporter, mailCopyFilter(storeKind), folders,
                          "Mail messages", msg::kNoMirrorConnection);
}

// The domain list is written as it stands after acceptedDomainNames, unsafe names included, one to
// a line.
bool BackupMailServer::backupMailDomains() {
    std::string content;
    for (const std::string& domain : mailDomains) {
        content += domain + "\n";
    }
    const std::string path = setPath(context.setRoot(), SET_MAIL_DOMAINS_FILE);
    if (!writeFileAtomic(path, content, kSetFileMode)) {
        context.reporter->log(msg::kDomainsNotWritten + path, Severity::Failure);
        return false;
    }
    return true;
}

// stat follows a link, and only the permission bits are kept. A mode of 0100640 gives 0640, and
// setuid bits are dropped. A failure logs a cp-like line and then the error text.
bool BackupMailServer::copyIntoSet(const std::string& source, const std::string& target) {
    struct stat st;
    int error = ::stat(source.c_str(), &st) != 0 ? errno : 0;
    if (error == 0) {
        // The copy keeps the file's permissions: a shadow file stays root's.
        error = copyFileReplacing(source, target, st.st_mode & 0777);
    }
    if (error != 0) {
        context.reporter->log(msg::kCannotExecute + std::string("/bin/cp ") + source + " " + target,
                              Severity::Failure);
        context.reporter->log(source + ": " + errorText(error), Severity::Failure);
        return false;
    }
    return true;
}

// The first group id of the account file is written alone, with a line feed. An unreadable file,
// or one without an id, counts as success.
bool BackupMailServer::backupMailGroup(const std::string& accounts) {
    std::string content;
    std::string groupId;
    if (!readAccountFile(accounts, content) || !firstAccountGroupId(content, groupId)) {
        return true;  // nothing to keep: mailgroup.txt is left as it was
    }
    const std::string path = setPath(context.setRoot(), SET_MAIL_GROUP_FILE);
    if (!writeFileAtomic(path, groupId + "\n", kSetFileMode)) {
        context.reporter->log(msg::kCannotExecute + path, Severity::Failure);
        return false;
    }
    return true;
}

// The mail kind is read here on its own. QMail without VPopHomeDir returns false before any copy.
// Sendmail also copies linuxconf as conf.linuxconf. Postfix with domains copies the shared files
// once and returns. Every other case, Postfix with no domains included, goes through the loop over
// the domains.
bool BackupMailServer::backupMailBoxes() {
    Reporter& reporter = *context.reporter;
    const std::string root = context.setRoot();
    const std::string accounts = setPath(root, SET_MAIL_ACCOUNTS_FOLDER) + "/";
    const MailKind kind = readMailKind(files.panelConf);
    bool complete = true;
    std::string vpopHome;
    switch (kind) {
        case MailKind::QMail:
            reporter.log(msg::kQMail);
            if (getParamFromOvixConfFile(files.panelConf, vpopHome, kVPopHomeKey) !=
                OVIXCONF_FOUND) {
                reporter.failure(msg::kNoVPopLog, msg::kNoVPopPrint);
                return false;
            }
            break;
        case MailKind::Postfix:
            reporter.log(msg::kPostfix);
            break;
        case MailKind::Sendmail:
            reporter.log(msg::kSendmail);
            if (!copyIntoSet(files.linuxconf,
                             setPath(root, SET_MAIL_DOMAINS_FOLDER) + "/" + "conf.linuxconf")) {
                reporter.failure(msg::kNoLinuxconf);
                complete = false;
            }
            break;
        case MailKind::Unnamed:
            break;
    }

    if (kind == MailKind::Postfix && !mailDomains.empty()) {
        // The shared account files serve every domain: copied once.
        complete = backupMailGroup(files.vmailFolder + "/vpasswd") && complete;
        for (const char* name : {"vpasswd", "vshadow", "vmaps.txt"}) {
            complete = copyIntoSet(files.vmailFolder + "/" + name, accounts + name) && complete;
        }
        return complete;
    }
    bool first = true;
    for (const std::string& domain : mailDomains) {
        if (!isSafeSetFileName(domain)) {
            // The name would lead the copy out of the set's folder.
            reporter.log(msg::kCannotExecute + std::string("/bin/cp ") + domain, Severity::Failure);
            complete = false;
            continue;
        }
        // QMail keeps each domain's vpasswd as vpasswd_<domain>, from under VPopHomeDir.
        if (kind == MailKind::QMail) {
            complete = copyIntoSet(vpopHome + "/domains/" + domain + "/vpasswd",
                                   accounts + "vpasswd_" + domain) &&
                       complete;
            continue;
        }
        const std::string passwd = files.vmailFolder + "/passwd." + domain;
        // Only the first safe domain's passwd file gives the group id.
        if (first) {
            complete = backupMailGroup(passwd) && complete;
            first = false;
        }
        complete = copyIntoSet(passwd, accounts + "passwd." + domain) && complete;
        complete =
            copyIntoSet(files.vmailFolder + "/shadow." + domain, accounts + "shadow." + domain) &&
            complete;
    }
    return complete;
}
