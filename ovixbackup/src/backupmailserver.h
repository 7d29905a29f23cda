// The mail role of a backup run: asks the Ovix Server for the server's mail
// domains, writes them into the set's mail/domains/VirtualDomains and copies
// the mailbox account files of the mail server in use (MailServerName of
// the panel configuration) into mail/accounts: qmail's vpopmail password
// file of each domain as vpasswd_<domain>; Postfix's shared vpasswd,
// vshadow and vmaps.txt; sendmail's passwd.<domain> and shadow.<domain>,
// and its linuxconf file into mail/domains. For Postfix and sendmail,
// mailgroup.txt keeps the group id of the mail users.
#ifndef OVIXBACKUP_BACKUPMAILSERVER_H
#define OVIXBACKUP_BACKUPMAILSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"

// Results of backupMailServer.
constexpr int MAIL_BACKUP_DONE = 0;
constexpr int MAIL_BACKUP_NO_FOLDER = 1;   // a set folder could not be made
constexpr int MAIL_BACKUP_INCOMPLETE = 2;  // a file was not written or copied

// Where the mail servers keep their files on this system.
struct MailFiles {
    std::string vmailFolder = "/etc/vmail";
    std::string linuxconf = "/etc/conf.linuxconf";
    std::string panelConf;  // the panel configuration file (OVIXCONFFILE)
};

class BackupMailServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupMailServer(const BackupContext& context, MailFiles files = MailFiles());

    // Takes the mail domains this system can handle (see acceptDomainName).
    void readAnswer(const std::vector<std::string>& entries);

    // ROLE_FAILED, with its messages, for an answer without any domain;
    // prints "Mail server backed up successfully" and returns ROLE_DONE
    // only when everything was backed up.
    int run();

    // Makes the set's mail folders, writes the domain list and copies the
    // account files. A MAIL_BACKUP_ value, after reporting why.
    int backupMailServer();

    void setMailDomains(std::vector<std::string> names) { mailDomains = std::move(names); }

private:
    // False when the domain list could not be written.
    bool backupMailDomains();
    // False when something was not copied, or qmail's home folder is not
    // configured.
    bool backupMailBoxes();
    // Copies source into the set's file target (keeping source's mode);
    // logs "Cannot Execute Command" with the copy it stands for when it
    // fails.
    bool copyIntoSet(const std::string& source, const std::string& target);
    // Writes mailgroup.txt from the first group id of the account file
    // accounts; a file without one leaves mailgroup.txt as it was.
    bool backupMailGroup(const std::string& accounts);

    const BackupContext& context;
    MailFiles files;
    std::string targetPath;  // the backup location
    std::vector<std::string> mailDomains;
    bool valid = false;
};

#endif
