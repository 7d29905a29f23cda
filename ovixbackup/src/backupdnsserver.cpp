#include "backupdnsserver.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get DNS Domanins";
const char* const kBackingUp = "Backing up DNS";
const char* const kInvalidPacket = "Invalid DNS Server packet from Ovix Server";
const char* const kInvalidAnswer = "Not a valid DNS server infomation, aborting DNS server backup";
const char* const kRestartServices = "Please restart windows Ovix services";
}  // namespace msg

const RoleQuestion BackupDNSServer::kQuestion = {
    ACTION_SERVER_DNS,
    kGreetingSizeDNS,
    msg::kNoConnection,
    msg::kNoConnection,
    false,
    msg::kBackingUp,
    nullptr,
    msg::kInvalidPacket,
    true,
    false,
};

BackupDNSServer::BackupDNSServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupDNSServer::readAnswer(const std::vector<std::string>& entries) {
    DNSServerInfo info = readDNSServerInfo(entries);
    addresses = std::move(info.addresses);
    for (std::string& domain : info.domains) {
        if (acceptDomainName(domain)) {
            domains.push_back(std::move(domain));
        }
    }
    confFile = std::move(info.confFile);
    valid = info.valid;
}

int BackupDNSServer::run() {
    if (!valid) {
        context.reporter->log(msg::kInvalidAnswer);
        context.reporter->log(msg::kRestartServices);
        return ROLE_FAILED;
    }
    // The zone files and the name server's configuration are not copied yet.
    return ROLE_DONE;
}
