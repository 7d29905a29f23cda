// The mail role of a restore. It asks the Ovix Server nothing: what it
// restores is all in the backup set. Three mail servers are known, chosen by
// MailServerName of the panel configuration: qmail with vpopmail
// (restoreqmail.cpp), Postfix with the panel's shared account files in
// /etc/vmail, and sendmail with linuxconf and per-domain account files.
#ifndef KESTRUN_RESTOREMAILSERVER_H
#define KESTRUN_RESTOREMAILSERVER_H

#include <string>
#include <vector>

#include "backupset.h"
#include "restorecontext.h"

// Results of filterExistingMailDomains.
#define LC_VDOMAIN_EXIST 1        // the linuxconf file has a virtual domain section
#define LC_VDOMAIN_NOT_EXIST 2    // it has none
#define LC_CONFFILE_OPEN_ERROR 3  // it cannot be opened

class RestoreMailServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Mail Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_MAIL_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Mailserver Backup";
    static constexpr const char* kAction = nullptr;

    explicit RestoreMailServer(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    int restoreMailServer();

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
    RestoreContext context;
    std::string backupPath;                     // the backup set folder
    std::vector<std::string> mailDomains;       // shrunk by the linuxconf filter
    std::vector<std::string> totalMailDomains;  // the set's whole list
};

#endif
