// The web role of a restore: asks whether the web content is restored too
// and from which folder, takes the live web server settings from the Ovix
// Server, and rebuilds the sites: the virtual hosts of the backed-up domains
// the live Apache configuration lacks (their paths moved to this server's
// webspace folder), the web content, the statistics configuration, the FTP
// accounts and the site owners; then restarts the web server.
//
// The live Apache configuration is copied beside itself as
// "<file>.ovixrestore" before it is first changed (an existing copy is kept:
// it holds the original), and is replaced whole, never half written. When
// an Apache checker is installed it checks the file before the merge and
// after the web content is back; a file that passed before and fails after
// is put back as it was before the merge.
#ifndef KESTRUN_RESTOREWEBSERVER_H
#define KESTRUN_RESTOREWEBSERVER_H

#include <string>
#include <vector>

#include "backupset.h"
#include "restorecontext.h"
#include "serveranswers.h"

// What the live configuration's copy adds to its name.
#define APACHE_CONF_COPY_SUFFIX ".ovixrestore"

// Results of restoreWebspace.
constexpr int WEBSPACE_RESTORED = 0;
constexpr int WEBSPACE_NO_SETTING = 1;
constexpr int WEBSPACE_COPY_FAILED = 2;

class RestoreWebServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Web Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_WEB_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Webserver backup";
    static constexpr const char* kAction = ACTION_SERVER_SETTINGS;

    // context.dialogue must be set: the role asks about the web content.
    explicit RestoreWebServer(RestoreContext context);

    // Asks whether the web content is restored and, if so, its folder.
    // ROLE_OK or ROLE_END_OF_INPUT.
    int ask();
    // Takes the Apache configuration file and the name-based virtual host
    // addresses. ROLE_SKIPPED, with its message, when either is missing.
    int readAnswer(const ServerAnswer& answer);
    // The whole web restore and the web server's restart. ROLE_OK,
    // ROLE_SKIPPED when the set names no domain, ROLE_FAILED when an item
    // failed.
    int restoreWebServer();

    // The steps, in the order restoreWebServer takes them.
    bool getWebDomains();
    void filterWebDomains();
    // Appends the NameVirtualHost lines and the sections of webdomains to
    // the live configuration. False when it could not be changed.
    bool restoreWebsites();
    int restoreWebspace();
    // First line of the set's webspacepath, empty when it cannot be read.
    std::string getOldWebspacePath();
    // False when the statistics configuration could not be copied.
    bool restoreStats();

    // For tests: the settings readAnswer and ask would give, and where the
    // checker and the statistics configuration are.
    void setSettings(std::string confFile, std::vector<std::string> addresses,
                     std::string webspaceBackup);
    void setCheckers(std::vector<std::string> candidates) { checkers = std::move(candidates); }
    void setStatsFolder(std::string folder) { statsFolder = std::move(folder); }
    const std::vector<std::string>& domains() const { return webdomains; }

private:
    // Everything after the domain list: see restoreWebServer.
    int restoreSites();
    // Runs the first installed checker on the live configuration: 0 when it
    // accepts it, its status otherwise, -1 when none is installed.
    int checkConfiguration(std::string& output);
    // Writes content over the live configuration, keeping its mode and owner.
    bool replaceConfiguration(const std::string& content);

    RestoreContext context;
    std::string backupWebspacePath;  // empty when the web content is not restored
    std::string httpdConfFile;
    std::vector<std::string> nameVirtualHost;
    std::vector<std::string> webdomains;
    std::vector<std::string> checkers;
    std::string statsFolder = "/etc/awstats";
    bool merged = false;
    std::string confBeforeMerge;  // the live configuration before this restore changed it
};

#endif
