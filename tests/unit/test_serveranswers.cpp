// The typed readers of the Ovix Server's answers, each with a table of
// answers as the XML reader hands them over.
#include <gtest/gtest.h>

#include "XMLParser.h"
#include "serveranswers.h"

using Strings = std::vector<std::string>;

namespace {

// The entries of an answer: the action, then the given name=value entries.
Strings answer(const char* action, Strings entries) {
    // The action goes in as entry 0 because every reader skips that entry whatever it holds, as
    // the last check of Roles shows.
    entries.insert(entries.begin(), std::string("action=") + action);
    return entries;
}

}  // namespace

// Each case gives the entries after the action and the ServerRoles expected back. anyNamed turns
// true once any of the four role names appears, even with a value such as "no".
TEST(ServerAnswers, Roles) {
    struct Case {
        Strings entries;
        ServerRoles expected;
    };
    // Third case traced: "webserver=no" and then "WEBSERVER=yes" both name the web role, so the
    // later "yes" stays. "MailServer=a=b" splits at its first "=", which leaves "a=b" as the
    // value.
    const Case cases[] = {
        {{}, {"", "", "", "", false}},
        {{"WebServer=yes", "MailServer=no", "DNSServer=Yes", "DatabaseServer=yes"},
         {"yes", "no", "Yes", "yes", true}},
        // Names ignore case; the last of a repeated name wins; values keep "=".
        {{"webserver=no", "WEBSERVER=yes", "MailServer=a=b"}, {"yes", "a=b", "", "", true}},
        // Entries of other names or without "=" name no role.
        {{"Other=yes", "WebServeryes", "=yes"}, {"", "", "", "", false}},
    };
    for (const Case& c : cases) {
        // Fields are compared one at a time so that a failure names the role that differs.
        ServerRoles roles = readServerRoles(answer(ACTION_SERVER_ROLES, c.entries));
        EXPECT_EQ(roles.webServer, c.expected.webServer);
        EXPECT_EQ(roles.mailServer, c.expected.mailServer);
        EXPECT_EQ(roles.dnsServer, c.expected.dnsServer);
        EXPECT_EQ(roles.databaseServer, c.expected.databaseServer);
        EXPECT_EQ(roles.anyNamed, c.expected.anyNamed);
    }
    // Entry 0 is the action and never a role, whatever it holds.
    EXPECT_FALSE(readServerRoles({"WebServer=yes"}).anyNamed);
}

// Each instance is flattened into one text so that a whole answer can be compared with one
// EXPECT_EQ. The first three cases show that received is true only when both DBServerInstance and
// Databases entries are present.
TEST(ServerAnswers, DatabaseInstances) {
    struct Case {
        const char* what;
        Strings entries;
        bool received;
        // One text per instance: "host|port|admin|password|db,db" or
        // "incomplete:host".
        Strings instances;
    };
    // In "fewer lists than instances", h1 pairs with the only Databases entry "a" and h2 has no
    // list, so h2 comes back incomplete. "h,3306,root" lacks a password field and is incomplete,
    // while "h,3306,root," is complete with an empty password. A port of "33x" reads as 33.
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"no lists", {"DBServerInstance=h,3306,root,pw"}, false, {}},
        {"no instances", {"Databases=a,b"}, false, {}},
        {"one",
         {"DBServerInstance=h,3306,root,pw", "Databases=shop:u,blog"},
         true,
         {"h|3306|root|pw|shop:u,blog"}},
        {"names ignore case, values keep =",
         {"dbserverinstance=h,1,root,p=w", "DATABASES=a=b"},
         true,
         {"h|1|root|p=w|a=b"}},
        {"paired by position",
         {"DBServerInstance=h1,1,r1,p1", "DBServerInstance=h2,2,r2,p2", "Databases=a",
          "Databases=b,c"},
         true,
         {"h1|1|r1|p1|a", "h2|2|r2|p2|b,c"}},
        {"three fields", {"DBServerInstance=h,3306,root", "Databases=a"}, true, {"incomplete:h"}},
        // The password is everything after the third ",": it may hold ","
        // or be empty.
        {"password with commas",
         {"DBServerInstance=h,3306,root,p,w,,", "Databases=a"},
         true,
         {"h|3306|root|p,w,,|a"}},
        {"empty password",
         {"DBServerInstance=h,3306,root,", "Databases=a"},
         true,
         {"h|3306|root||a"}},
        {"no comma", {"DBServerInstance=lonehost", "Databases=a"}, true, {"incomplete:lonehost"}},
        {"fewer lists than instances",
         {"DBServerInstance=h1,1,r,p", "DBServerInstance=h2,2,r,p", "Databases=a"},
         true,
         {"h1|1|r|p|a", "incomplete:h2"}},
        {"port as atoi reads it",
         {"DBServerInstance=h,33x,r,p", "Databases=a"},
         true,
         {"h|33|r|p|a"}},
    };
    for (const Case& c : cases) {
        DatabaseAnswer read = readDatabaseAnswer(answer(ACTION_SERVER_DATABASES, c.entries));
        EXPECT_EQ(read.received, c.received) << c.what;
        Strings got;
        for (const DatabaseInstance& i : read.instances) {
            // For an incomplete instance only the host goes into the text, so none of its other
            // fields is checked.
            if (!i.complete) {
                got.push_back("incomplete:" + i.host);
                continue;
            }
            std::string databases;
            for (const std::string& d : i.databases) {
                // A "," goes between names but not before the first, so {"shop:u", "blog"} becomes
                // "shop:u,blog", the same as the case text.
                databases += (databases.empty() ? "" : ",") + d;
            }
            got.push_back(i.host + "|" + std::to_string(i.port) + "|" + i.admin + "|" + i.password +
                          "|" + databases);
        }
        EXPECT_EQ(got, c.instances) << c.what;
    }
}

// The entry splits at its first ":", so "a:b:c" gives database "a" and user "b:c". Without a ":"
// the user is the database name, while "shop:" keeps an empty user.
TEST(ServerAnswers, DatabaseEntries) {
    struct Case {
        const char* entry;
        const char* database;
        const char* user;
    };
    const Case cases[] = {
        {"shop:shopuser", "shop", "shopuser"},
        {"shop", "shop", "shop"},
        {"shop:", "shop", ""},
        {":x", "", "x"},
        {"a:b:c", "a", "b:c"},
    };
    for (const Case& c : cases) {
        DatabaseEntry e = splitDatabaseEntry(c.entry);
        EXPECT_EQ(e.database, c.database) << c.entry;
        EXPECT_EQ(e.user, c.user) << c.entry;
    }
}

TEST(ServerAnswers, SettingsSitesUsersDNSAndMail) {
    // Every IPLessDomainIP entry is gathered in order whatever its case, while a repeated
    // HttpdConfFile keeps only its last value, "/b". The unknown "X=y" is ignored.
    ServerSettings settings = readServerSettings(
        answer(ACTION_SERVER_SETTINGS,
               {"IPLessDomainIP=10.0.0.1", "HttpdConfFile=/a", "iplessdomainip=::1",
                "HttpdConfFile=/b", "DNSConfFile=/etc/named.conf", "X=y"}));
    EXPECT_EQ(settings.nameVirtualHosts, (Strings{"10.0.0.1", "::1"}));
    EXPECT_EQ(settings.httpdConfFile, "/b");
    EXPECT_EQ(settings.dnsConfFile, "/etc/named.conf");

    WebSites sites = readWebSites(
        answer(ACTION_SERVER_WEBSITES, {"WebDomain=a.example", "WebDomain=b.example"}));
    EXPECT_EQ(sites.domains, (Strings{"a.example", "b.example"}));
    // HttpdConfFile stays empty when the answer has no such entry.
    EXPECT_EQ(sites.httpdConfFile, "");

    ServerUsers users =
        readServerUsers(answer(ACTION_SERVER_USERS, {"FTPUser=u1", "WebAdmin=w1", "ftpuser=u2"}));
    // Repeated list names append, so "FTPUser=u1" and "ftpuser=u2" both land in ftpUsers.
    EXPECT_EQ(users.ftpUsers, (Strings{"u1", "u2"}));
    EXPECT_EQ(users.webAdmins, (Strings{"w1"}));

    DNSServerInfo dns = readDNSServerInfo(answer(
        ACTION_SERVER_DNS, {"IPAddress=10.0.0.1", "DNSDomain=a.example", "DNSDomain=a.example"}));
    // valid depends on a DNSConfFile entry, not on the domains. A duplicate domain is kept as
    // given, not merged.
    EXPECT_FALSE(dns.valid);  // no configuration file
    EXPECT_EQ(dns.domains, (Strings{"a.example", "a.example"}));
    dns = readDNSServerInfo(answer(ACTION_SERVER_DNS, {"DNSConfFile=/x", "DNSConfFile=/y"}));
    EXPECT_TRUE(dns.valid);
    EXPECT_EQ(dns.confFile, "/y");

    // An answer with no DomainName entry is not valid.
    EXPECT_FALSE(readMailDomains(answer(ACTION_SERVER_MAIL_DOMAINS, {"Other=x"})).valid);
    MailDomains mail =
        readMailDomains(answer(ACTION_SERVER_MAIL_DOMAINS, {"DomainName=m.example"}));
    EXPECT_TRUE(mail.valid);
    EXPECT_EQ(mail.domains, (Strings{"m.example"}));
}

// The readers take what the XML reader makes of a real answer.
TEST(ServerAnswers, ThroughTheXMLReader) {
    Strings entries;
    std::string error;
    // The password holds both "=" and ",", so this checks that neither the XML reader's entries
    // nor the split after the third "," cut it short.
    ASSERT_EQ(
        XMLParser("<command><action>GetServerDatabases</action>"
                  "<parameter name=\"DBServerInstance\">127.0.0.1,3306,root,s=cr,t</parameter>"
                  "<parameter name=\"Databases\">shop:u</parameter></command>",
                  entries, error),
        XML_PARSE_OK);
    DatabaseAnswer read = readDatabaseAnswer(entries);
    ASSERT_EQ(read.instances.size(), 1u);
    EXPECT_EQ(read.instances[0].host, "127.0.0.1");
    EXPECT_EQ(read.instances[0].password, "s=cr,t");
    EXPECT_EQ(read.instances[0].databases, (Strings{"shop:u"}));
}
