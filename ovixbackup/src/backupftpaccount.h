// The FTP accounts of a backup run (they go with the web role): asks the
// Ovix Server for the FTP users and web administrators.
#ifndef OVIXBACKUP_BACKUPFTPACCOUNT_H
#define OVIXBACKUP_BACKUPFTPACCOUNT_H

#include <string>
#include <vector>

#include "backuprole.h"

class BackupFTPAccount {
public:
    static const RoleQuestion kQuestion;

    explicit BackupFTPAccount(const BackupContext& context);

    void readAnswer(const std::vector<std::string>& entries);
    int run();

private:
    const BackupContext& context;
    std::string targetPath;  // the backup location
    std::vector<std::string> ftpUsers;
    std::vector<std::string> webAdmins;
};

#endif
