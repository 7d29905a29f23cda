#include "backupmailserver.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "backupset.h"
#include "fileops.h"
#include "foldercopy.h"
#include "mailaccounts.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "pendingfile.h"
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

}  // namespace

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
    if (files.panelConf.empty()) {
        files.panelConf = OVIXCONFFILE;
    }
}

void BackupMailServer::readAnswer(const std::vector<std::string>& entries) {
    MailDomains mail = readMailDomains(entries);
    mailDomains = acceptedDomainNames(std::move(mail.domains));
    valid = mail.valid;
}

int BackupMailServer::run() {
    if (!valid) {
        logUnusableAnswer(context, msg::kInvalidAnswer);
        return ROLE_FAILED;
    }
    if (backupMailServer() != MAIL_BACKUP_DONE) {
        return ROLE_FAILED;
    }
    context.reporter->print(msg::kDone);
    return ROLE_DONE;
}

int BackupMailServer::backupMailServer() {
    if (!makeSetFolders(context, SET_MAIL_ACCOUNTS_FOLDER) ||
        !makeSetFolders(context, SET_MAIL_DOMAINS_FOLDER)) {
        return MAIL_BACKUP_NO_FOLDER;
    }
    bool complete = backupMailDomains();
    complete = backupMailBoxes() && complete;
    return complete ? MAIL_BACKUP_DONE : MAIL_BACKUP_INCOMPLETE;
}

bool BackupMailServer::backupMailDomains() {
    std::string content;
    for (const std::string& domain : mailDomains) {
        content += domain + "\n";
    }
    const std::string path = setPath(context.setRoot(), SET_MAIL_DOMAINS_FILE);
    if (!writeFileAtomic(path, content, kSetFileMode)) {
        context.reporter->log(msg::kDomainsNotWritten + path);
        return false;
    }
    return true;
}

bool BackupMailServer::copyIntoSet(const std::string& source, const std::string& target) {
    struct stat st;
    int error = ::stat(source.c_str(), &st) != 0 ? errno : 0;
    if (error == 0) {
        // The copy keeps the file's permissions: a shadow file stays root's.
        error = copyFileReplacing(source, target, st.st_mode & 0777);
    }
    if (error != 0) {
        context.reporter->log(msg::kCannotExecute + std::string("/bin/cp ") + source + " " +
                              target);
        context.reporter->log(source + ": " + errorText(error));
        return false;
    }
    return true;
}

bool BackupMailServer::backupMailGroup(const std::string& accounts) {
    std::string content;
    std::string groupId;
    if (!readAccountFile(accounts, content) || !firstAccountGroupId(content, groupId)) {
        return true;  // nothing to keep: mailgroup.txt is left as it was
    }
    const std::string path = setPath(context.setRoot(), SET_MAIL_GROUP_FILE);
    if (!writeFileAtomic(path, groupId + "\n", kSetFileMode)) {
        context.reporter->log(msg::kCannotExecute + path);
        return false;
    }
    return true;
}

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
                reporter.report(std::string(msg::kNoVPopLog), std::string(msg::kNoVPopPrint));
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
                reporter.report(msg::kNoLinuxconf);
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
            reporter.log(msg::kCannotExecute + std::string("/bin/cp ") + domain);
            complete = false;
            continue;
        }
        if (kind == MailKind::QMail) {
            complete = copyIntoSet(vpopHome + "/domains/" + domain + "/vpasswd",
                                   accounts + "vpasswd_" + domain) &&
                       complete;
            continue;
        }
        const std::string passwd = files.vmailFolder + "/passwd." + domain;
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
