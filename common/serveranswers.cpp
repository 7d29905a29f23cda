/*
 * Turns the server's parsed answers into typed values. Each reader hands a lambda to forEachEntry,
 * which skips the action at entry 0 and passes on the name and value of every entry that splits
 * into exactly two parts. Every reader compares names ignoring case and fills only the struct it
 * returns, so readers share no state and may be called in any order. A repeated name either adds
 * to a vector or overwrites a single field, so the last one wins. Database answers take two steps:
 * instances and lists are gathered apart, then paired by position in readInstance.
 */
#include "serveranswers.h"

#include <cstdlib>

#include "XMLParser.h"
#include "extractToken.h"

namespace {

// Names, as they arrive in the answers.
const char* const kWebServer = "WebServer";
const char* const kMailServer = "MailServer";
const char* const kDNSServer = "DNSServer";
const char* const kDatabaseServer = "DatabaseServer";
const char* const kDBServerInstance = "DBServerInstance";
const char* const kDatabases = "Databases";
const char* const kIPLessDomainIP = "IPLessDomainIP";
const char* const kHttpdConfFile = "HttpdConfFile";
const char* const kDNSConfFile = "DNSConfFile";
const char* const kIPAddress = "IPAddress";
const char* const kDNSDomain = "DNSDomain";
const char* const kDomainName = "DomainName";
const char* const kFTPUser = "FTPUser";
const char* const kWebAdmin = "WebAdmin";
const char* const kWebDomain = "WebDomain";

// Fields of an instance; the loop looks for one comma fewer than this, and everything after the
// last of them is the password.
constexpr std::size_t kInstanceFields = 4;

// Host, port and login are the first three fields; the password is all
// that follows the third ",", so that it may hold "," itself.
DatabaseInstance readInstance(const std::string& instance, const std::string* databases) {
    DatabaseInstance result;
    // Offsets of the first three commas; only the first found slots are filled.
    std::size_t commas[kInstanceFields - 1];
    std::size_t found = 0;
    // Stops at the third comma, so later commas stay inside the password.
    for (std::size_t at = instance.find(','); at != std::string::npos && found < 3;
         at = instance.find(',', at + 1)) {
        commas[found++] = at;
    }
    // Without any comma the whole text is the host, since npos takes the rest of the string.
    result.host = instance.substr(0, found > 0 ? commas[0] : std::string::npos);
    if (found < kInstanceFields - 1 || databases == nullptr) {
        return result;
    }
    result.complete = true;
    // Each field's length is the distance between two commas, less the comma itself.
    result.port = leadingInt(instance.substr(commas[0] + 1, commas[1] - commas[0] - 1));
    result.admin = instance.substr(commas[1] + 1, commas[2] - commas[1] - 1);
    result.password = instance.substr(commas[2] + 1);
    // The list at the same position goes into databases, split by parse at ",".
    parse(*databases, ",", result.databases);
    return result;
}

}  // namespace

void forEachEntry(const std::vector<std::string>& entries,
                  const std::function<void(const std::string&, const std::string&)>& visit) {
    // Starts at 1 because entry 0 is the action.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        std::vector<std::string> pair = COvixGetCommand(entries[i]);
        // An entry that does not give exactly two parts is skipped without notice.
        if (pair.size() == 2) {
            visit(pair[0], pair[1]);
        }
    }
}

ServerRoles readServerRoles(const std::vector<std::string>& entries) {
    ServerRoles roles;
    // Each name is paired with the field it fills, so one loop serves all four roles.
    const std::pair<const char*, std::string*> names[] = {
        {kWebServer, &roles.webServer},
        {kMailServer, &roles.mailServer},
        {kDNSServer, &roles.dnsServer},
        {kDatabaseServer, &roles.databaseServer},
    };
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        for (const auto& [roleName, flag] : names) {
            if (equalsIgnoreCase(name, roleName)) {
                *flag = value;
                // Set even for an empty value; an entry repeated later overwrites the field, so
                // the last one wins.
                roles.anyNamed = true;
            }
        }
    });
    return roles;
}

DatabaseAnswer readDatabaseAnswer(const std::vector<std::string>& entries) {
    std::vector<std::string> instances;
    std::vector<std::string> lists;
    // Gathered apart so that only the order within each name matters, not how the two names
    // interleave.
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        if (equalsIgnoreCase(name, kDBServerInstance)) {
            instances.push_back(value);
        } else if (equalsIgnoreCase(name, kDatabases)) {
            lists.push_back(value);
        }
    });
    DatabaseAnswer answer;
    // Both names must arrive; otherwise instances stays empty.
    answer.received = !instances.empty() && !lists.empty();
    if (!answer.received) {
        return answer;
    }
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // Instance i without list i gets nullptr and comes out incomplete; lists beyond the number
        // of instances are ignored. Two instances with one list: the second is incomplete.
        answer.instances.push_back(
            readInstance(instances[i], i < lists.size() ? &lists[i] : nullptr));
    }
    return answer;
}

DatabaseEntry splitDatabaseEntry(const std::string& entry) {
    // Split at the first colon only: "shop:app:x" gives database "shop", user "app:x"; "shop"
    // gives "shop" for both.
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos) {
        return {entry, entry};
    }
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

ServerSettings readServerSettings(const std::vector<std::string>& entries) {
    ServerSettings settings;
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        // One name fills one field; HttpdConfFile and DNSConfFile overwrite, so the last wins.
        if (equalsIgnoreCase(name, kIPLessDomainIP)) {
            settings.nameVirtualHosts.push_back(value);
        } else if (equalsIgnoreCase(name, kHttpdConfFile)) {
            settings.httpdConfFile = value;
        } else if (equalsIgnoreCase(name, kDNSConfFile)) {
            settings.dnsConfFile = value;
        }
    });
    return settings;
}

DNSServerInfo readDNSServerInfo(const std::vector<std::string>& entries) {
    DNSServerInfo info;
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        if (equalsIgnoreCase(name, kIPAddress)) {
            info.addresses.push_back(value);
        } else if (equalsIgnoreCase(name, kDNSDomain)) {
            info.domains.push_back(value);
        } else if (equalsIgnoreCase(name, kDNSConfFile)) {
            info.confFile = value;
            // Only DNSConfFile makes the answer valid, even with an empty value; addresses and
            // domains alone leave it false.
            info.valid = true;
        }
    });
    return info;
}

MailDomains readMailDomains(const std::vector<std::string>& entries) {
    MailDomains mail;
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        if (equalsIgnoreCase(name, kDomainName)) {
            mail.domains.push_back(value);
            // One DomainName suffices, even an empty one.
            mail.valid = true;
        }
    });
    return mail;
}

ServerUsers readServerUsers(const std::vector<std::string>& entries) {
    ServerUsers users;
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        if (equalsIgnoreCase(name, kFTPUser)) {
            users.ftpUsers.push_back(value);
        } else if (equalsIgnoreCase(name, kWebAdmin)) {
            users.webAdmins.push_back(value);
        }
    });
    return users;
}

WebSites readWebSites(const std::vector<std::string>& entries) {
    WebSites sites;
    forEachEntry(entries, [&](const std::string& name, const std::string& value) {
        if (equalsIgnoreCase(name, kWebDomain)) {
            sites.domains.push_back(value);
        } else if (equalsIgnoreCase(name, kHttpdConfFile)) {
            // Overwritten by every later HttpdConfFile.
            sites.httpdConfFile = value;
        }
    });
    return sites;
}
