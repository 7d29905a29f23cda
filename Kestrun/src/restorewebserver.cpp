#include "restorewebserver.h"

#include <utility>

#include "dialogue.h"
#include "reporter.h"
#include "sysutil.h"

namespace msg {
const char* const kAskWebspace = "Do you want to restore webspace (yes/no): ";
const char* const kAskWebspacePath = "Enter the backup webspace folder path: ";
const char* const kInvalidWebspacePath = "Invalid Path.";
const char* const kBadSettings = "Invalid values from Ovix Server for webserver";
}  // namespace msg

RestoreWebServer::RestoreWebServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)) {}

int RestoreWebServer::ask() {
    backupWebspacePath.clear();
    AnswerCheck yesOrNo = [](const std::string& a) {
        return equalsIgnoreCase(a, "no") || saysYes(a);
    };
    std::string answer;
    if (!context.dialogue->askUntil({{}, msg::kAskWebspace}, yesOrNo, answer)) {
        return ROLE_END_OF_INPUT;
    }
    if (!saysYes(answer)) {
        return ROLE_OK;
    }
    AnswerCheck isFolder = [](const std::string& a) { return !a.empty() && isDirectory(a); };
    if (!context.dialogue->askUntil({{}, msg::kAskWebspacePath, msg::kInvalidWebspacePath},
                                    isFolder, backupWebspacePath)) {
        return ROLE_END_OF_INPUT;
    }
    return ROLE_OK;
}

int RestoreWebServer::readAnswer(const ServerAnswer& answer) {
    ServerSettings settings = readServerSettings(answer.entries);
    if (settings.httpdConfFile.empty() || settings.nameVirtualHosts.empty()) {
        context.reporter.print(msg::kBadSettings);
        return ROLE_SKIPPED;
    }
    httpdConfFile = std::move(settings.httpdConfFile);
    nameVirtualHost = std::move(settings.nameVirtualHosts);
    return ROLE_OK;
}

int RestoreWebServer::restoreWebServer() {
    // The sites, their content and the web server's restart arrive here later.
    return ROLE_OK;
}
