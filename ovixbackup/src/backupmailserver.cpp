#include "backupmailserver.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get Mail Domanins";
const char* const kBackingUp = "Backing up Mail Server";
const char* const kInvalidPacket = "Invalid Mail Server packet from Ovix Server";
const char* const kInvalidAnswer =
    "Not a valid Mail Server information, aborting Mail Server backup";
}  // namespace msg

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

BackupMailServer::BackupMailServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupMailServer::readAnswer(const std::vector<std::string>& entries) {
    MailDomains mail = readMailDomains(entries);
    domains = acceptedDomainNames(std::move(mail.domains));
    valid = mail.valid;
}

int BackupMailServer::run() {
    if (!valid) {
        logUnusableAnswer(context, msg::kInvalidAnswer);
        return ROLE_FAILED;
    }
    // The mail domains and accounts are not copied yet.
    return ROLE_DONE;
}
