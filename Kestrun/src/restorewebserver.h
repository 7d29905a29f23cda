// The web role of a restore: asks whether the web content is restored too
// and from which folder, and takes the live web server settings from the
// Ovix Server.
#ifndef KESTRUN_RESTOREWEBSERVER_H
#define KESTRUN_RESTOREWEBSERVER_H

#include <string>
#include <vector>

#include "backupset.h"
#include "restorecontext.h"
#include "serveranswers.h"

class RestoreWebServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Web Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_WEB_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Webserver backup";
    static constexpr const char* kAction = ACTION_SERVER_SETTINGS;

    // context.dialogue must be set: the role asks about the web content.
    explicit RestoreWebServer(RestoreContext context);

    // Asks whether the web content is restored and, if so, its folder.
    // ROLE_OK or ROLE_END_OF_INPUT.
    int ask();
    // Takes the Apache configuration file and the name-based virtual host
    // addresses. ROLE_FAILED, with its message, when either is missing.
    int readAnswer(const ServerAnswer& answer);
    int restoreWebServer();

private:
    RestoreContext context;
    std::string backupWebspacePath;  // empty when the web content is not restored
    std::string httpdConfFile;
    std::vector<std::string> nameVirtualHost;
};

#endif
