// The mail role of a backup run: asks the Ovix Server for the server's mail
// domains.
#ifndef OVIXBACKUP_BACKUPMAILSERVER_H
#define OVIXBACKUP_BACKUPMAILSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"

class BackupMailServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupMailServer(const BackupContext& context);

    // Takes the mail domains this system can handle (see acceptDomainName).
    void readAnswer(const std::vector<std::string>& entries);

    // ROLE_FAILED, with its messages, for an answer without any domain.
    int run();

private:
    const BackupContext& context;
    std::string targetPath;  // the backup location
    std::vector<std::string> domains;
    bool valid = false;
};

#endif
