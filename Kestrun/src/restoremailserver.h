// The mail role of a restore. It asks the Ovix Server nothing: what it
// restores is all in the backup set, and the messages in the mailspace
// beside it (mailmessages.h). Three mail servers are known, chosen by
// MailServerName of the panel configuration: qmail with vpopmail
// (restoreqmail.cpp), Postfix with the panel's shared account files in
// /etc/vmail, and sendmail with linuxconf and per-domain account files.
#ifndef KESTRUN_RESTOREMAILSERVER_H
#define KESTRUN_RESTOREMAILSERVER_H

#include <string>
#include <vector>

#include "accountids.h"
#include "backupset.h"
#include "mailtext.h"
#include "restorecontext.h"

// Results of filterExistingMailDomains.
#define LC_VDOMAIN_EXIST 1        // the linuxconf file has a virtual domain section
#define LC_VDOMAIN_NOT_EXIST 2    // it has none
#define LC_CONFFILE_OPEN_ERROR 3  // it cannot be opened

// Results of rewriting an account file.
constexpr int ACCOUNTS_DONE = 0;
constexpr int ACCOUNTS_NO_SET_FILE = 1;  // the set's file cannot be read: nothing written
constexpr int ACCOUNTS_NOT_WRITTEN = 2;  // the live file cannot be written
constexpr int ACCOUNTS_NO_HOME = 3;      // a home folder cannot be made: the live file untouched

class RestoreMailServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Mail Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_MAIL_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Mailserver Backup";
    static constexpr const char* kAction = nullptr;

    explicit RestoreMailServer(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    // The whole mail role: prints "Restoring Mail Server", restores the
    // domains and mailboxes of the mail server in use, tells whether that
    // went well and restarts the mail server. ROLE_OK, ROLE_SKIPPED
    // (nothing to restore) or ROLE_FAILED (an item failed).
    int restoreMailServer();

    // Postfix and sendmail.
    bool getMailDomains();
    int filterExistingMailDomains();
    int restoreLC();
    bool restoreVirtualDomains();
    int createMailDomainDirs(const char* DName, const char* SysUserName);
    int restoreMailBoxes();
    int restorePostfixMailBoxes();

    // qmail with vpopmail (restoreqmail.cpp). restoreQMail returns one of
    // these; every failure has been printed.
    static constexpr int kQMailNotConfigured = 0;  // VPopHomeDir or QMailHomeDir missing
    static constexpr int kQMailDone = 1;
    static constexpr int kQMailFailed = 2;  // restored, but an item failed
    int restoreQMail();
    int restoreQMailUser(const std::string& m_szVpopmailHomeDir, const std::string& m_szDomainName,
                         const std::string& m_szUserName, const std::string& m_szPasswd);
    static void getLogin(const std::string& record, std::string& userName, std::string& password);

private:
    // The domains and mailboxes: 1 restore attempted, 0 nothing done.
    int restoreMail();
    void restartMailServer();
    // The messages of the set's domains (Postfix and sendmail): each
    // domain's spool folder from the mailspace beside the set. False when
    // something was not copied (printed).
    bool restoreSpoolMessages();
    // The old mail users' group: the last non-empty line of mailgroup.txt.
    std::string oldMailGroup();
    // The group rewrite of an account file; otherGroup names the group of
    // the other users.
    GroupRewrite groupRewrite(const char* otherGroup);
    // Rewrites the set's account file setFile (a set path, reached beneath
    // the set folder without following a link) into the live file target,
    // creating each home folder (which must lie in the spool folder of one
    // of homeDomains) with homeMode. ACCOUNTS_ result.
    int restoreAccountFile(const std::string& setFile, const std::string& target,
                           const GroupRewrite& rewrite, const std::vector<std::string>& homeDomains,
                           mode_t homeMode);
    // Makes folder (an existing real folder is accepted), sets its owner to
    // owner and the primary group of "mail" (each when it exists) and its
    // mode. 0 or an errno value.
    int makeMailFolder(const std::string& folder, const std::string& owner, mode_t mode);
    // Copies the set file from (a set path, reached beneath the set folder
    // without following a link) onto a live file as cp would: an existing
    // target keeps its mode and owner. 0 or an errno value (ENOENT: the set
    // has no such file).
    int copyOntoLive(const std::string& from, const std::string& to);
    // Runs program with its arguments; false (reported) when it failed.
    bool runMailCommand(const std::string& program, const std::vector<std::string>& args);

    RestoreContext context;
    std::string backupPath;                     // the backup set folder
    std::vector<std::string> mailDomains;       // shrunk by the linuxconf filter
    std::vector<std::string> totalMailDomains;  // the set's whole list

    AccountIds ids;           // the system accounts, each missing one told once
    bool itemFailed = false;  // something was refused or not restored
};

#endif
