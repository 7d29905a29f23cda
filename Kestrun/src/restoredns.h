// The DNS role of a restore: takes the name server's configuration file
// from the Ovix Server.
#ifndef KESTRUN_RESTOREDNS_H
#define KESTRUN_RESTOREDNS_H

#include <string>

#include "backupset.h"
#include "restorecontext.h"
#include "serveranswers.h"

class RestoreDNS {
public:
    static constexpr const char* kQuestion = "Do you want to restore DNS Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_DNS_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find DNS Backup";
    static constexpr const char* kAction = ACTION_SERVER_SETTINGS;

    explicit RestoreDNS(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    // Takes the name server's configuration file. ROLE_FAILED, with its
    // message, when it is missing.
    int readAnswer(const ServerAnswer& answer);
    int restoreDNSServer();

private:
    RestoreContext context;
    std::string dnsConfFile;
};

#endif
