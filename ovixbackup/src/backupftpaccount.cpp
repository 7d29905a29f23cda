/*
 * Backs up the FTP accounts. readAnswer takes the FTP users and the web administrators from the
 * Ovix Server's answer. run makes the set's ftp folder, copies the system's list of barred users,
 * then builds the ftpaccount text from one lookup per name and writes it with mode 0600. The
 * lookup defaults to lookUpFtpAccount, which reads the password and shadow databases; tests can
 * pass another. A name the system does not hold is warned about and left out, so it never fails
 * the role.
 */
#include "backupftpaccount.h"

#include <pwd.h>
#include <shadow.h>

#include <cerrno>

#include "backupset.h"
#include "fileops.h"
#include "foldercopy.h"
#include "ovixserver.h"
#include "pendingfile.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnectionLog = "Cannot connect with Ovix Server to get ftp users Info";
const char* const kNoConnectionPrint = "Cannot connect with Ovix Server to get ftp users info";
const char* const kBackingUp = "Taking backup of ftp accounts";
const char* const kInvalidPacket = "Invalid Ftp accounts packet from Ovix Server";
const char* const kNoInsFolder = "Cann't get installation folder path";
const char* const kDisabledNotCopied = "Error while taking backup of disabled FTP accounts";
const char* const kFileNotWritten = "cannot open file to backup ftpaccounts info";
const char* const kNoFtpUserPrint = "Cannot find account info for ftp user ";
const char* const kNoFtpUserLog = "Cannot find account info for user  ";
const char* const kNoWebAdmin = "Cannot find account info for user ";
}  // namespace msg

namespace {

// ftpaccount holds password hashes: root's alone.
constexpr mode_t kAccountFileMode = 0600;
// The copy of the barred users' list is readable by all, unlike ftpaccount.
constexpr mode_t kFtpUsersMode = 0644;

}  // namespace

const RoleQuestion BackupFTPAccount::kQuestion = {
    ACTION_SERVER_USERS,      // action
    kGreetingSize,            // greetingSize
    msg::kNoConnectionLog,    // noConnectionLog
    msg::kNoConnectionPrint,  // noConnectionPrint
    true,                     // addressLineEnd
    msg::kBackingUp,          // startLog
    msg::kBackingUp,          // startPrint
    msg::kInvalidPacket,      // invalidPacket
    false,                    // invalidLineEnd
    false,                    // readsOtherAnswers
};

// A user "u1" with home "/home/u1" gives "ftpuser u1,/home/u1\n" and then the hash line,
// unchanged.
std::string ftpAccountRecord(const char* keyword, const FtpAccountInfo& info) {
    return keyword + info.name + "," + info.home + "\n" + info.hash + "\n";
}

// The first lambda hands getpwnam_r's return value to lookUpGrowing as it is. The second maps any
// nonzero return of getspnam_r to errno, so both give 0 or an error number. A null result pointer
// with no error means the name is absent.
bool lookUpFtpAccount(const std::string& name, FtpAccountInfo& info) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> pwBuffer;
    int error = lookUpGrowing(pwBuffer, [&](std::vector<char>& buffer) {
        return ::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
    });
    // A name missing from either database gives false. When only the shadow lookup fails, info
    // already holds the name and home.
    if (error != 0 || found == nullptr) {
        return false;
    }
    info.name = pw.pw_name;
    info.home = pw.pw_dir;
    struct spwd sp;
    struct spwd* shadow = nullptr;
    std::vector<char> spBuffer;
    error = lookUpGrowing(spBuffer, [&](std::vector<char>& buffer) {
        return ::getspnam_r(name.c_str(), &sp, buffer.data(), buffer.size(), &shadow) == 0 ? 0
                                                                                           : errno;
    });
    if (error != 0 || shadow == nullptr) {
        return false;
    }
    // The hash is copied as the shadow entry holds it; nothing checks or changes it.
    info.hash = sp.sp_pwdp;
    return true;
}

BackupFTPAccount::BackupFTPAccount(const BackupContext& runContext, FtpAccountLookup accountLookup)
    : context(runContext), lookup(std::move(accountLookup)), targetPath(runContext.location) {}

void BackupFTPAccount::readAnswer(const std::vector<std::string>& entries) {
    ServerUsers users = readServerUsers(entries);
    ftpUsers = std::move(users.ftpUsers);
    webAdmins = std::move(users.webAdmins);
}

int BackupFTPAccount::run() {
    return backupFTPUsers();
}

// If the ftp folder cannot be made, nothing else runs. Otherwise the accounts are written whatever
// happened to the barred list. FTP_DISABLED_NONE is warned about but still counts as copied.
int BackupFTPAccount::backupFTPUsers() {
    if (!makeSetFolders(context, SET_FTP_FOLDER)) {
        return ROLE_FAILED;
    }
    Reporter& reporter = *context.reporter;
    int disabled = backupDisabledAccount();
    if (disabled == FTP_DISABLED_NO_INSFOLDER) {
        reporter.failure(msg::kNoInsFolder);
    } else if (disabled == FTP_DISABLED_NOT_COPIED) {
        reporter.failure(msg::kDisabledNotCopied);
    } else if (disabled == FTP_DISABLED_NONE) {
        // Told as it always was, though nothing is lost.
        reporter.warning(msg::kDisabledNotCopied);
    }
    int accounts = backupFTPAccounts();
    // A system without a list of barred users has nothing to lose.
    bool copied = disabled == FTP_BACKUP_DONE || disabled == FTP_DISABLED_NONE;
    return accounts == FTP_BACKUP_DONE && copied ? ROLE_DONE : ROLE_FAILED;
}

int BackupFTPAccount::backupDisabledAccount() {
    // An empty install folder stops the copy, even though the list is read from a fixed path.
    if (context.insFolder.empty()) {
        return FTP_DISABLED_NO_INSFOLDER;
    }
    int error = copyFileReplacing(FTPUSERS_FILE, setPath(context.setRoot(), SET_FTP_USERS_FILE),
                                  kFtpUsersMode);
    // ENOENT is taken to mean the system keeps no barred list.
    if (error == ENOENT) {
        return FTP_DISABLED_NONE;
    }
    if (error != 0) {
        context.reporter->log(FTPUSERS_FILE ": " + errorText(error), Severity::Failure);
        return FTP_DISABLED_NOT_COPIED;
    }
    return FTP_BACKUP_DONE;
}

// Web administrators follow the FTP users, each in the order of the answer. The file is written
// even when no name was found, and then it is empty.
int BackupFTPAccount::backupFTPAccounts() {
    Reporter& reporter = *context.reporter;
    std::string content;
    for (const std::string& name : ftpUsers) {
        FtpAccountInfo info;
        if (lookup(name, info)) {
            content += ftpAccountRecord(FTPACCOUNT_FTPUSER, info);
        } else {
            // An account the system does not hold is left out; the rest
            // is kept.
            reporter.warning(msg::kNoFtpUserLog + name, msg::kNoFtpUserPrint + name);
        }
    }
    for (const std::string& name : webAdmins) {
        FtpAccountInfo info;
        if (lookup(name, info)) {
            content += ftpAccountRecord(FTPACCOUNT_WEBADMIN, info);
        } else {
            reporter.warning(msg::kNoWebAdmin + name);
        }
    }
    if (!writeFileAtomic(setPath(context.setRoot(), SET_FTP_ACCOUNTS_FILE), content,
                         kAccountFileMode)) {
        reporter.failure(msg::kFileNotWritten);
        return FTP_BACKUP_NO_FILE;
    }
    return FTP_BACKUP_DONE;
}
