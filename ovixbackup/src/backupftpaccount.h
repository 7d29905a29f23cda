// The FTP accounts of a backup run (they go with the web role): asks the
// Ovix Server for the FTP users and web administrators, then writes each
// account's home folder and password hash into the set's ftp/ftpaccount and
// copies the system's list of users barred from FTP.
#ifndef OVIXBACKUP_BACKUPFTPACCOUNT_H
#define OVIXBACKUP_BACKUPFTPACCOUNT_H

#include <functional>
#include <string>
#include <vector>

#include "backuprole.h"

// The system's list of users refused by the FTP server.
#define FTPUSERS_FILE "/etc/ftpusers"

// Keywords of the first line of an account in ftp/ftpaccount.
#define FTPACCOUNT_FTPUSER "ftpuser "
#define FTPACCOUNT_WEBADMIN "webadmin "

// Results of backupFTPAccounts and backupDisabledAccount.
constexpr int FTP_BACKUP_DONE = 0;
constexpr int FTP_BACKUP_NO_FILE = 1;         // ftpaccount could not be written
constexpr int FTP_DISABLED_NO_INSFOLDER = 1;  // no install folder
constexpr int FTP_DISABLED_NOT_COPIED = 2;    // the list could not be copied
constexpr int FTP_DISABLED_NONE = 3;          // the system has no such list

// What the password and shadow databases hold for one account.
struct FtpAccountInfo {
    std::string name;  // as the password database spells it
    std::string home;
    std::string hash;  // the shadow entry's encrypted password, unchanged
};

// Looks an account up; false when either database lacks the name.
using FtpAccountLookup = std::function<bool(const std::string& name, FtpAccountInfo& info)>;

// The two lines of one account in ftp/ftpaccount: keyword, name, ",", home
// folder; then the hash. Each ends with a line feed.
std::string ftpAccountRecord(const char* keyword, const FtpAccountInfo& info);

// Looks a name up in the password and shadow databases of this system.
bool lookUpFtpAccount(const std::string& name, FtpAccountInfo& info);

class BackupFTPAccount {
public:
    static const RoleQuestion kQuestion;

    explicit BackupFTPAccount(const BackupContext& context,
                              FtpAccountLookup lookup = lookUpFtpAccount);

    void readAnswer(const std::vector<std::string>& entries);
    // backupFTPUsers: ROLE_DONE when the folder and ftpaccount were written
    // and the barred users' list copied (or the system has none).
    int run();

private:
    int backupFTPUsers();
    int backupDisabledAccount();
    int backupFTPAccounts();

    const BackupContext& context;
    FtpAccountLookup lookup;
    std::string targetPath;  // the backup location
    std::vector<std::string> ftpUsers;
    std::vector<std::string> webAdmins;
};

#endif
