#include "backupdnsserver.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get DNS Domanins";
const char* const kBackingUp = "Backing up DNS";
const char* const kInvalidPacket = "Invalid DNS Server packet from Ovix Server";
const char* const kInvalidAnswer = "Not a valid DNS server infomation, aborting DNS server backup";
}  // namespace msg

const RoleQuestion BackupDNSServer::kQuestion = {
    ACTION_SERVER_DNS,    // action
    kGreetingSizeDNS,     // greetingSize
    msg::kNoConnection,   // noConnectionLog
    msg::kNoConnection,   // noConnectionPrint
    false,                // addressLineEnd
    msg::kBackingUp,      // startLog
    nullptr,              // startPrint
    msg::kInvalidPacket,  // invalidPacket
    true,                 // invalidLineEnd
    false,                // readsOtherAnswers
};

BackupDNSServer::BackupDNSServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupDNSServer::readAnswer(const std::vector<std::string>& entries) {
    DNSServerInfo info = readDNSServerInfo(entries);
    addresses = std::move(info.addresses);
    domains = acceptedDomainNames(std::move(info.domains));
    confFile = std::move(info.confFile);
    valid = info.valid;
}

int BackupDNSServer::run() {
    if (!valid) {
        logUnusableAnswer(context, msg::kInvalidAnswer);
        return ROLE_FAILED;
    }
    // The zone files and the name server's configuration are not copied yet.
    return ROLE_DONE;
}
