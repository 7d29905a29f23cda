// The qmail branch of the mail restore: vpopmail domains and mailboxes, and
// qmail's assignment and control files. Names from the backup set become
// folder names only when they can be; every folder written into is checked
// to be a real folder first, files are never written through a link, and
// owners and modes are changed by a walk that never follows one. So a link
// planted in the set or in vpopmail's tree leads nothing outside the
// domain's folder and qmail's own files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "backupset.h"
#include "command.h"
#include "fileops.h"
#include "filetext.h"
#include "mailaccounts.h"
#include "mailmessages.h"
#include "pendingfile.h"
#include "qmailfiles.h"
#include "reporter.h"
#include "restoremailserver.h"
#include "safetree.h"
#include "setfiles.h"
#include "sitefolders.h"
#include "sysutil.h"

namespace {

const char* const kNoPaths = "Cannot get paths from OVIXCONFILE, So no restore for QMail server";
const char* const kNoPasswordFile = "Cannot open password file for domain ";
const char* const kBadDomain = "Mail domain refused, its name cannot be a folder name: ";
const char* const kBadMailbox = "Mailbox refused, its name cannot be a folder name: ";
const char* const kNoAssignments = "qmail assignments not written: the user vpopmail is missing";
const char* const kNotFolder = "Not a real folder, left alone: ";
const char* const kCannotRead = "Cannot read ";
const char* const kCannotWrite = "Cannot write ";
const char* const kNewuFailed = "Cannot rebuild the qmail user database, qmail-newu status ";

constexpr mode_t kMailFolderMode = 0700;
constexpr mode_t kMailFileMode = 0600;
constexpr mode_t kQMailFileMode = 0644;  // qmail's files, when they are missing

// The accounts that own what is restored, looked up once.
struct MailOwners {
    bool user = false;  // "vpopmail" exists
    uid_t uid = 0;
    gid_t gid = 0;       // its primary group
    bool group = false;  // "vchkpw" exists
    gid_t vchkpw = 0;
};

// A missing account is told once by ids; its ownership steps are skipped.
MailOwners lookUpOwners(AccountIds& ids) {
    MailOwners owners;
    owners.user = ids.user("vpopmail", owners.uid, owners.gid);
    owners.group = ids.group("vchkpw", owners.vchkpw);
    return owners;
}

// Gives path itself (never what a link names) to vpopmail, when it exists,
// with mode.
void giveToVpopmail(const std::string& path, const MailOwners& owners, mode_t mode) {
    if (owners.user) {
        changeOwner(path, owners.uid, owners.gid);
    }
    changeMode(path, mode);
}

// Makes folder (an existing one is accepted). False, with the reason
// printed, when it is not a real folder afterwards.
bool makeRealFolder(Reporter& reporter, const std::string& folder) {
    if (::mkdir(folder.c_str(), kMailFolderMode) != 0 && errno != EEXIST) {
        const int error = errno;
        reporter.print(kCannotWrite + visibleName(folder) + ": " + errorText(error));
        return false;
    }
    if (!isRealFolder(folder)) {
        reporter.print(kNotFolder + visibleName(folder));
        return false;
    }
    return true;
}

// The mailbox tree given to vpopmail:vchkpw with mode 0700, everything in
// it included, each entry through its own descriptor; links are passed
// over, never followed.
void giveMailboxTree(const std::string& root, const MailOwners& owners) {
    const uid_t uid = owners.user ? owners.uid : static_cast<uid_t>(-1);
    const gid_t gid = owners.group ? owners.vchkpw : static_cast<gid_t>(-1);
    UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) {
        return;
    }
    setOwnerAndMode(top.get(), uid, gid, kMailFolderMode);
    WalkHandlers walk;
    walk.openFiles = true;
    walk.visit = [&](const WalkEntry& entry) {
        if (entry.fd >= 0) {
            setOwnerAndMode(entry.fd, uid, gid, kMailFolderMode);
        }
        return true;
    };
    walkBeneath(top.get(), walk);
}

// Appends line to the regular file path (created when missing, never
// through a link) in one write, and gives the file to vpopmail with mode
// 0600. Returns 0 or an errno value.
int appendLine(const std::string& path, const std::string& line, const MailOwners& owners) {
    UniqueFd file(::open(path.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         kMailFileMode));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    if (!writeAll(file.get(), line)) {
        return errno;
    }
    if (owners.user && ::fchown(file.get(), owners.uid, owners.gid) != 0) {
        return errno;
    }
    return ::fchmod(file.get(), kMailFileMode) == 0 ? 0 : errno;
}

// Adds the mailbox user of the domain folder: its Maildir folders and its
// password file line. 1 done or already listed, 0 not restored.
int restoreMailbox(Reporter& reporter, const MailOwners& owners, const std::string& domainFolder,
                   const std::string& user, const std::string& password) {
    if (!isMailboxName(user)) {
        reporter.print(kBadMailbox + visibleName(user));
        return 0;
    }
    if (!isRealFolder(domainFolder)) {
        reporter.print(kNotFolder + visibleName(domainFolder));
        return 0;
    }
    const std::string mailbox = domainFolder + "/" + user;
    const std::string maildir = mailbox + "/Maildir";
    if (!makeRealFolder(reporter, mailbox) || !makeRealFolder(reporter, maildir)) {
        return 0;
    }
    for (const char* name : {"/cur", "/new", "/tmp"}) {
        ::mkdir((maildir + name).c_str(), kMailFolderMode);  // a link in its place stays a link
    }
    giveMailboxTree(mailbox, owners);

    const std::string passwords = domainFolder + "/vpasswd";
    std::string content;
    int error = readWholeFile(passwords, content);
    if (error == 0 && vpasswdHasUser(content, user)) {
        return 1;
    }
    if (error != 0 && error != ENOENT) {
        reporter.print(kCannotRead + visibleName(passwords) + ": " + errorText(error));
        return 0;
    }
    // One write of one line at the end: the lines that are there stay as
    // they are.
    std::string line = vpasswdLine(domainFolder, user, password);
    if (!content.empty() && content.back() != '\n') {
        line.insert(0, "\n");
    }
    error = appendLine(passwords, line, owners);
    if (error != 0) {
        reporter.print(kCannotWrite + visibleName(passwords) + ": " + errorText(error));
        return 0;
    }
    return 1;
}

// The domain's default delivery, written once: a missing or empty file gets
// it; a file that holds it, or another instruction of the administrator's,
// is left as it is.
bool writeDefaultDelivery(Reporter& reporter, const MailOwners& owners,
                          const std::string& vpopmailHome, const std::string& domainFolder) {
    const std::string path = domainFolder + "/.qmail-default";
    std::string content;
    int error = readWholeFile(path, content);
    if (error == ENOENT || (error == 0 && content.empty())) {
        if (!writeFileAtomic(path, qmailDefaultDelivery(vpopmailHome), kMailFileMode)) {
            reporter.print(kCannotWrite + visibleName(path));
            return false;
        }
    } else if (error != 0) {
        reporter.print(kCannotRead + visibleName(path) + ": " + errorText(error));
        return false;
    }
    giveToVpopmail(path, owners, kMailFileMode);
    return true;
}

// The backed-up mailboxes of the domain, from the set's password copy, and
// their messages: each mailbox's Maildir from the mailspace (domains: the
// folder of the domains' folders). Nothing else of a mailbox folder comes
// back: a delivery instruction there (.qmail) could run a program.
bool restoreMailboxes(Reporter& reporter, const MailOwners& owners, const std::string& setFolder,
                      MailMessages& messages, const std::string& domains,
                      const std::string& domain) {
    const std::string domainFolder = domains + "/" + domain;
    const std::string name = SET_MAIL_ACCOUNTS_FOLDER "/vpasswd_" + domain;
    UniqueFd copy;
    if (openSetFile(setFolder, name, copy) != 0) {
        reporter.print(kNoPasswordFile + domain);
        return false;
    }
    LineReader reader(std::move(copy));
    bool restored = true;
    std::string line;
    for (;;) {
        LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::End) {
            break;
        }
        if (result != LineReader::Result::Line) {
            reporter.print(kCannotRead + visibleName(setPath(setFolder, name.c_str())));
            return false;
        }
        std::string user, password;
        RestoreMailServer::getLogin(line, user, password);
        if (user.empty() || password.empty()) {
            continue;
        }
        if (restoreMailbox(reporter, owners, domainFolder, user, password) != 1) {
            restored = false;
            continue;
        }
        const std::string maildir = domain + "/" + user + "/Maildir";
        restored = messages.copy(maildir, domains, maildir) && restored;
    }
    return restored;
}

// Writes content to temp (removed first, so nothing an earlier run left
// gets in), then renames it over target.
int replaceThroughTemp(const std::string& target, const std::string& temp,
                       const std::string& content, const struct stat& like) {
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return errno;
    }
    int error = 0;
    if (::fchown(file.get(), like.st_uid, like.st_gid) != 0 ||
        ::fchmod(file.get(), like.st_mode & 07777) != 0 || !writeAll(file.get(), content) ||
        ::fsync(file.get()) != 0) {
        error = errno;
    }
    file.reset();
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
    }
    return error;
}

// The domain's entry in qmail's user assignment file, unless it has one.
bool assignDomain(Reporter& reporter, const MailOwners& owners, const std::string& qmailHome,
                  const std::string& domain, const std::string& domainFolder) {
    if (!owners.user) {
        return false;  // no ids to assign; said once already
    }
    const std::string path = qmailHome + "/users/assign";
    std::string content;
    struct stat st = {};
    int error = readWholeFile(path, content, &st);
    if (error == ENOENT) {
        st.st_uid = 0;
        st.st_gid = 0;
        st.st_mode = kQMailFileMode;
    } else if (error != 0) {
        reporter.print(kCannotRead + visibleName(path) + ": " + errorText(error));
        return false;
    } else if (assignHasDomain(content, domain)) {
        return true;
    }
    const std::string entry = assignEntry(domain, owners.uid, owners.gid, domainFolder);
    error = replaceThroughTemp(path, qmailHome + "/users/assign-temp",
                               assignWithEntry(content, entry), st);
    if (error != 0) {
        reporter.print(kCannotWrite + visibleName(path) + ": " + errorText(error));
        return false;
    }
    return true;
}

// Adds line to the qmail control file path unless present(content, key)
// says the domain is there already.
bool addControlLine(Reporter& reporter, const std::string& path, const std::string& line,
                    bool (*present)(const std::string&, const std::string&),
                    const std::string& key) {
    std::string content;
    int error = readWholeFile(path, content);
    if (error == 0 && present(content, key)) {
        return true;
    }
    if (error != 0 && error != ENOENT) {
        reporter.print(kCannotRead + visibleName(path) + ": " + errorText(error));
        return false;
    }
    const bool written = error == ENOENT
                             ? writeFileAtomic(path, line + "\n", kQMailFileMode)
                             : replaceWholeFile(path, withLineAdded(content, line)) == 0;
    if (!written) {
        reporter.print(kCannotWrite + visibleName(path));
    }
    return written;
}

struct QMailPaths {
    std::string vpopmail;  // V: vpopmail's home folder
    std::string qmail;     // Q: qmail's home folder
};

// One domain of the set: its folder, default delivery and mailboxes, and
// its qmail entries. False when any of it failed (printed).
bool restoreDomain(Reporter& reporter, const QMailPaths& paths, const MailOwners& owners,
                   const std::string& setFolder, MailMessages& messages,
                   const std::string& domain) {
    if (!isMailDomainName(domain)) {
        reporter.print(kBadDomain + visibleName(domain));
        return false;
    }
    const std::string domains = mailStoreFolder(MailKind::QMail, paths.vpopmail);
    if (!isRealFolder(domains)) {
        reporter.print(kNotFolder + visibleName(domains));
        return false;
    }
    const std::string folder = domains + "/" + domain;
    if (!makeRealFolder(reporter, folder)) {
        return false;
    }
    if (owners.user) {
        changeOwner(folder, owners.uid, owners.gid);
    }
    bool restored = writeDefaultDelivery(reporter, owners, paths.vpopmail, folder);
    restored = restoreMailboxes(reporter, owners, setFolder, messages, domains, domain) && restored;
    restored = assignDomain(reporter, owners, paths.qmail, domain, folder) && restored;
    restored = addControlLine(reporter, paths.qmail + "/control/virtualdomains",
                              virtualDomainLine(domain), virtualDomainsHasDomain, domain) &&
               restored;
    restored =
        addControlLine(reporter, paths.qmail + "/control/rcpthosts", domain, holdsLine, domain) &&
        restored;
    return restored;
}

// A home folder from the panel configuration: set and absolute, without
// trailing "/".
bool readHomeFolder(const std::string& panelConf, const char* key, std::string& folder) {
    if (getParamFromOvixConfFile(panelConf, folder, key) != OVIXCONF_FOUND || folder.empty() ||
        folder[0] != '/') {
        return false;
    }
    folder = withoutTrailingSlashes(folder);
    return true;
}

}  // namespace

int RestoreMailServer::restoreQMail() {
    Reporter& reporter = context.reporter;
    QMailPaths paths;
    if (!readHomeFolder(context.panelConfFile, "VPopHomeDir", paths.vpopmail) ||
        !readHomeFolder(context.panelConfFile, "QMailHomeDir", paths.qmail)) {
        reporter.print(kNoPaths);
        return kQMailNotConfigured;
    }
    const MailOwners owners = lookUpOwners(ids);
    if (!owners.user) {
        reporter.print(kNoAssignments);
    }
    bool restored = owners.user && owners.group;
    MailMessages messages(backupPath, reporter);
    restored = messages.open() && restored;
    for (const std::string& domain : totalMailDomains) {
        restored = restoreDomain(reporter, paths, owners, backupPath, messages, domain) && restored;
    }
    const int status =
        Command(paths.qmail + "/bin/qmail-newu").deadline(kServiceScriptDeadlineMs).run();
    if (status != 0) {
        reporter.print(kNewuFailed + std::to_string(status));
        restored = false;
    }
    return restored ? kQMailDone : kQMailFailed;
}

int RestoreMailServer::restoreQMailUser(const std::string& m_szVpopmailHomeDir,
                                        const std::string& m_szDomainName,
                                        const std::string& m_szUserName,
                                        const std::string& m_szPasswd) {
    if (!isMailDomainName(m_szDomainName)) {
        context.reporter.print(kBadDomain + visibleName(m_szDomainName));
        return 0;
    }
    const MailOwners owners = lookUpOwners(ids);
    return restoreMailbox(
        context.reporter, owners,
        withoutTrailingSlashes(m_szVpopmailHomeDir) + "/domains/" + m_szDomainName, m_szUserName,
        m_szPasswd);
}

void RestoreMailServer::getLogin(const std::string& record, std::string& userName,
                                 std::string& password) {
    userName.clear();
    password.clear();
    const std::size_t first = record.find(':');
    if (first == std::string::npos) {
        return;
    }
    userName = record.substr(0, first);
    const std::size_t second = record.find(':', first + 1);
    if (second != std::string::npos) {
        password = record.substr(first + 1, second - first - 1);
    }
}
