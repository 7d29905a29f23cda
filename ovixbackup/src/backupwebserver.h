// The web role of a backup run: asks the Ovix Server for the web sites and
// the web server's configuration file.
#ifndef OVIXBACKUP_BACKUPWEBSERVER_H
#define OVIXBACKUP_BACKUPWEBSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"

class BackupWebServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupWebServer(const BackupContext& context);

    void readAnswer(const std::vector<std::string>& entries);
    int run();

private:
    const BackupContext& context;
    std::string targetPath;  // the backup location
    std::vector<std::string> webDomains;
    std::string httpdConfFile;  // empty when the answer named none
};

#endif
