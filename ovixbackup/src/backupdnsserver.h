// The DNS role of a backup run: asks the Ovix Server for the server's
// addresses, its DNS domains and the name server's configuration file.
#ifndef OVIXBACKUP_BACKUPDNSSERVER_H
#define OVIXBACKUP_BACKUPDNSSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"

class BackupDNSServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupDNSServer(const BackupContext& context);

    // Takes the addresses, the DNS domains this system can handle (see
    // acceptDomainName) and the configuration file from the answer.
    void readAnswer(const std::vector<std::string>& entries);

    // ROLE_FAILED, with its messages, for an answer without a configuration
    // file.
    int run();

private:
    const BackupContext& context;
    std::string targetPath;  // the backup location
    std::vector<std::string> addresses;
    std::vector<std::string> domains;
    std::string confFile;
    bool valid = false;
};

#endif
