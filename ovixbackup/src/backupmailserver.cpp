#include "backupmailserver.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get Mail Domanins";
const char* const kBackingUp = "Backing up Mail Server";
const char* const kInvalidPacket = "Invalid Mail Server packet from Ovix Server";
const char* const kInvalidAnswer =
    "Not a valid Mail Server information, aborting Mail Server backup";
const char* const kRestartServices = "Please restart windows Ovix services";
}  // namespace msg

const RoleQuestion BackupMailServer::kQuestion = {
    ACTION_SERVER_MAIL_DOMAINS,
    kGreetingSize,
    msg::kNoConnection,
    msg::kNoConnection,
    true,
    msg::kBackingUp,
    nullptr,
    msg::kInvalidPacket,
    true,
    false,
};

BackupMailServer::BackupMailServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupMailServer::readAnswer(const std::vector<std::string>& entries) {
    MailDomains mail = readMailDomains(entries);
    for (std::string& domain : mail.domains) {
        if (acceptDomainName(domain)) {
            domains.push_back(std::move(domain));
        }
    }
    valid = mail.valid;
}

int BackupMailServer::run() {
    if (!valid) {
        context.reporter->log(msg::kInvalidAnswer);
        context.reporter->log(msg::kRestartServices);
        return ROLE_FAILED;
    }
    // The mail domains and accounts are not copied yet.
    return ROLE_DONE;
}
