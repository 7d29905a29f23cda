// The mail role of a backup run: asks the Ovix Server for the server's mail
// domains, writes them into the set's mail/domains/VirtualDomains and copies
// the mailbox account files of the mail server in use (MailServerName of
// the panel configuration) into mail/accounts: qmail's vpopmail password
// file of each domain as vpasswd_<domain>; Postfix's shared vpasswd,
// vshadow and vmaps.txt; sendmail's passwd.<domain> and shadow.<domain>,
// and its linuxconf file into mail/domains. For Postfix and sendmail,
// mailgroup.txt keeps the group id of the mail users. The messages (the
// mail store: each domain's folder) are copied beside the sets, into the
// backup location's mailspace folder, or mirrored into the FTP server's
// /mailspace for a remote backup.
#ifndef OVIXBACKUP_BACKUPMAILSERVER_H
#define OVIXBACKUP_BACKUPMAILSERVER_H

#include <functional>
#include <string>
#include <vector>

#include "backuprole.h"
#include "foldercopy.h"
#include "mailaccounts.h"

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

// A copy of a folder tree into an open folder, as refreshFolderCopy makes
// it (a stand-in takes its place in tests).
using FolderCopier =
    std::function<int(const std::string& source, int destination, const CopyFilter& filter,
                      CopyStats& stats, const CopyProblemHandler& onProblem)>;

// What the mail copy leaves out of each domain's folder for the mail server
// kind: the dot entries directly in it; for qmail also every file and link
// directly in it (vpopmail's own files of the domain: vpasswd, vpasswd.cdb,
// the .qmail- delivery instructions), so that only the mailbox folders are
// copied.
CopyFilter mailCopyFilter(MailKind kind);

// The domains of domains whose messages are copied from the mail store
// folder store (see mailStoreFolder): a name that cannot be a folder name is
// refused (counted in refused), a domain without a folder in the store has
// nothing to copy; each is logged.
std::vector<std::string> mailStoreDomains(const std::string& store,
                                          const std::vector<std::string>& domains,
                                          Reporter& reporter, long long& refused);

// Refreshes, in the open folder mailspace, the copy of the folder of each
// domain of domains in the mail store folder store: store/<domain> into
// mailspace/<domain> (a folder made as the set's folders are), by copy with
// filter, a few domains at a time (parallelWorkers; copy must allow that),
// what each tells logged whole in the order of the list. An entry that
// vanished while it was copied (a message renamed or removed meanwhile) is
// logged and counts as done; so does a domain whose folder is gone. stats
// sums the copies. Returns how many domains and entries did not reach the
// copy otherwise (0: the copy is complete), each logged.
long long refreshMailCopy(const std::string& store, int mailspace,
                          const std::vector<std::string>& domains, const CopyFilter& filter,
                          Reporter& reporter, CopyStats& stats,
                          const FolderCopier& copy = refreshFolderCopy);

class BackupMailServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupMailServer(const BackupContext& context, MailFiles files = MailFiles());

    // Takes the mail domains this system can handle (see acceptDomainName).
    void readAnswer(const std::vector<std::string>& entries);

    // ROLE_FAILED, with its messages, for an answer without any domain;
    // prints "Mail server backed up successfully" and returns ROLE_DONE
    // only when everything was backed up (for a remote backup, the mail
    // store mirrored too).
    int run();

    // Makes the set's mail folders, writes the domain list, copies the
    // account files and refreshes the copy of the messages beside the sets.
    // A MAIL_BACKUP_ value, after reporting why.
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
    // Reads the mail server in use and the folder of its domains' folders;
    // false for qmail without VPopHomeDir (said by backupMailBoxes).
    bool readMailStore();
    // Refreshes the location's mailspace folder (for a remote backup only
    // when it exists already) from the domains' folders of the mail store;
    // false when something was not copied or a domain was refused.
    bool backupMessages();
    // Mirrors the folders backupMessages took into the FTP server's
    // /mailspace/<domain>; false when anything was not sent.
    bool mirrorMessages();

    const BackupContext& context;
    MailFiles files;
    std::string targetPath;  // the backup location
    std::vector<std::string> mailDomains;
    MailKind storeKind = MailKind::Unnamed;
    std::string storeFolder;                // the folder of the domains' folders
    std::vector<std::string> storeDomains;  // the domains whose messages are copied
    bool valid = false;
};

#endif
