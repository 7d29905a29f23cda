// The web role of a backup run: asks the Ovix Server for the web sites and
// the web server's configuration file, then copies into the set the
// configuration file, the list of web domains, the webspace folder's path and
// the AWStats configuration, and refreshes the copy of the webspace kept
// beside the sets (leaving out the folders and file types the administrator
// filtered).
#ifndef OVIXBACKUP_BACKUPWEBSERVER_H
#define OVIXBACKUP_BACKUPWEBSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"
#include "foldercopy.h"

// Results of backupWebServer.
constexpr int WEB_BACKUP_DONE = 0;
constexpr int WEB_BACKUP_NO_FOLDER = 1;     // a set folder could not be made
constexpr int WEB_BACKUP_NO_CONF_COPY = 2;  // the configuration file was not copied
constexpr int WEB_BACKUP_NO_DOMAINS = 3;    // the domain list was not written
constexpr int WEB_BACKUP_NO_WEBSPACE = 4;   // no WebSpace folder, or no configuration file
constexpr int WEB_BACKUP_INCOMPLETE = 5;    // AWStats or webspace content missing from the copy

// The name under which the web server's configuration file is kept in the
// set: its base name. Empty when that name cannot be a file of the set's
// web/domains folder (no name, "." or "..", or one of the set's own names).
std::string webConfCopyName(const std::string& httpdConfFile);

class BackupWebServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupWebServer(const BackupContext& context);

    void readAnswer(const std::vector<std::string>& entries);
    // Backs up the local side (and, for a remote backup, is where the
    // webspace mirror goes); prints "webserver backup done successfully"
    // and returns ROLE_DONE only when everything was backed up.
    int run();

    // The local side of the web role. remote: the backup goes to an FTP
    // server, so the webspace copy beside the sets is refreshed only when it
    // exists already. Returns a WEB_BACKUP_ value, after reporting why.
    int backupWebServer(const std::string& confFile, bool remote, bool isBackupWebspace);

private:
    // Mirrors the webspace folder into the FTP server's /webspace; false
    // when anything was not sent.
    bool mirrorWebspace();
    int backupWebDomains();
    bool backupWebspacePath();
    // Writes web/domains/owners: the names of the server's users and groups,
    // so that a restore elsewhere gives the content its owners by name.
    bool backupOwnerNames();
    int backupAwstats();
    // Refreshes the copy of the folder dir in the location's webspace
    // folder; false when something was not copied.
    bool backupWebspace(const std::string& dir, bool remote);

    const BackupContext& context;
    std::string targetPath;    // the backup location
    std::string webspacePath;  // the WebSpace folder of the panel configuration
    std::vector<std::string> webDomains;
    std::string httpdConfFile;  // empty when the answer named none
    CopyFilter filter;
};

#endif
