// Typed readers of the Ovix Server's answers: one function per question,
// turning the parsed command list (entry 0 the action, then "name=value"
// entries, names compared ignoring case) into the values the programs use.
// The daemon, the wizard and the restore tool all read through these, so an
// answer means the same to each of them. Entry 0 is never looked at here:
// whether the answer carries the right action is the exchange's business.
#ifndef OVIX_COMMON_SERVERANSWERS_H
#define OVIX_COMMON_SERVERANSWERS_H

#include <functional>
#include <string>
#include <vector>

// The actions asked.
#define ACTION_SERVER_ROLES "GetServerRoles"
#define ACTION_SERVER_SETTINGS "GetServerSettings"
#define ACTION_SERVER_DATABASES "GetServerDatabases"
#define ACTION_SERVER_DNS "GetServerDNS"
#define ACTION_SERVER_MAIL_DOMAINS "GetServerMailDomains"
#define ACTION_SERVER_USERS "GetServerUsers"
#define ACTION_SERVER_WEBSITES "GetServerWebsites"

// Printed (restore) or logged (backup) for a database server instance that
// lacks one of its four fields or its list of databases, followed by the
// host alone: the other fields hold the administrator password.
#define MSG_INCOMPLETE_INSTANCE "Incomplete database server instance from Ovix Server, skipped: "

// Calls visit(name, value) for every entry after the action that holds "=";
// the value is everything after the first "=".
void forEachEntry(const std::vector<std::string>& entries,
                  const std::function<void(const std::string&, const std::string&)>& visit);

// GetServerRoles: the raw value of each role as the server sent it (the last
// entry of a name wins), empty for a role it did not name. anyNamed tells
// whether any of the four names arrived, whatever its value. What a value
// means is each program's own rule.
struct ServerRoles {
    std::string webServer;
    std::string mailServer;
    std::string dnsServer;
    std::string databaseServer;
    bool anyNamed = false;
};
ServerRoles readServerRoles(const std::vector<std::string>& entries);

// One DBServerInstance with the Databases list at the same position.
struct DatabaseInstance {
    bool complete = false;               // four fields and a list of its own
    std::string host;                    // field 1; set even for an incomplete instance
    int port = 0;                        // field 2, as atoi reads it
    std::string admin;                   // field 3
    std::string password;                // field 4
    std::vector<std::string> databases;  // entries "database" or "database:user"
};

// GetServerDatabases: the instances in the order they arrived. received is
// false when either name (DBServerInstance or Databases) never arrived: the
// server has no database information for this server.
struct DatabaseAnswer {
    std::vector<DatabaseInstance> instances;
    bool received = false;
};
DatabaseAnswer readDatabaseAnswer(const std::vector<std::string>& entries);

// One entry of a Databases list, split at its first ":". Without ":" the
// user is named as the database.
struct DatabaseEntry {
    std::string database;
    std::string user;
};
DatabaseEntry splitDatabaseEntry(const std::string& entry);

// GetServerSettings: every IPLessDomainIP (the addresses with name-based
// virtual hosts), the last HttpdConfFile and the last DNSConfFile.
struct ServerSettings {
    std::vector<std::string> nameVirtualHosts;
    std::string httpdConfFile;
    std::string dnsConfFile;
};
ServerSettings readServerSettings(const std::vector<std::string>& entries);

// GetServerDNS: every IPAddress and DNSDomain, the last DNSConfFile. The
// answer is valid only when a DNSConfFile arrived.
struct DNSServerInfo {
    std::vector<std::string> addresses;
    std::vector<std::string> domains;
    std::string confFile;
    bool valid = false;
};
DNSServerInfo readDNSServerInfo(const std::vector<std::string>& entries);

// GetServerMailDomains: every DomainName; valid when at least one arrived.
struct MailDomains {
    std::vector<std::string> domains;
    bool valid = false;
};
MailDomains readMailDomains(const std::vector<std::string>& entries);

// GetServerUsers: every FTPUser and WebAdmin.
struct ServerUsers {
    std::vector<std::string> ftpUsers;
    std::vector<std::string> webAdmins;
};
ServerUsers readServerUsers(const std::vector<std::string>& entries);

// GetServerWebsites: every WebDomain and the last HttpdConfFile (empty when
// none arrived).
struct WebSites {
    std::vector<std::string> domains;
    std::string httpdConfFile;
};
WebSites readWebSites(const std::vector<std::string>& entries);

#endif
