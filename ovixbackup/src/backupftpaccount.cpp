#include "backupftpaccount.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnectionLog = "Cannot connect with Ovix Server to get ftp users Info";
const char* const kNoConnectionPrint = "Cannot connect with Ovix Server to get ftp users info";
const char* const kBackingUp = "Taking backup of ftp accounts";
const char* const kInvalidPacket = "Invalid Ftp accounts packet from Ovix Server";
}  // namespace msg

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

BackupFTPAccount::BackupFTPAccount(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupFTPAccount::readAnswer(const std::vector<std::string>& entries) {
    ServerUsers users = readServerUsers(entries);
    ftpUsers = std::move(users.ftpUsers);
    webAdmins = std::move(users.webAdmins);
}

int BackupFTPAccount::run() {
    // The account records are not written yet.
    return ROLE_DONE;
}
