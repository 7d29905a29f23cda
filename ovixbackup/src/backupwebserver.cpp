#include "backupwebserver.h"

#include "ovixserver.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection =
    "Cannot connect OvixServer to get webdomains so no backup of webserver";
const char* const kBackingUpLog = "Taking backup of Webserver";
const char* const kBackingUpPrint = "Taking backup of webserver";
}  // namespace msg

// An answer with another action ends the role without a word.
const RoleQuestion BackupWebServer::kQuestion = {
    ACTION_SERVER_WEBSITES,  // action
    kGreetingSize,           // greetingSize
    msg::kNoConnection,      // noConnectionLog
    msg::kNoConnection,      // noConnectionPrint
    true,                    // addressLineEnd
    msg::kBackingUpLog,      // startLog
    msg::kBackingUpPrint,    // startPrint
    nullptr,                 // invalidPacket
    true,                    // invalidLineEnd
    false,                   // readsOtherAnswers
};

BackupWebServer::BackupWebServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

void BackupWebServer::readAnswer(const std::vector<std::string>& entries) {
    WebSites sites = readWebSites(entries);
    webDomains = std::move(sites.domains);
    httpdConfFile = std::move(sites.httpdConfFile);
}

int BackupWebServer::run() {
    // The sites' configuration and content are not copied yet.
    return ROLE_DONE;
}
