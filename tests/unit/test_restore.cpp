// The restore roles on their own, each handed a context that points at a
// temporary folder: no Ovix Server, no sandbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "command.h"
#include "dialogue.h"
#include "pipeinput.h"
#include "reporter.h"
#include "restoredbserver.h"
#include "restoredns.h"
#include "restorewebserver.h"

namespace {

const char* const kUnreachable = "Unable to connect to database server\n";

class RestoreRoles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the array must be writable;
        // afterwards it holds the name of the folder that was made.
        char pattern[] = "/tmp/ovixrestore-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The database service script only notes how it was called.
        const std::string script = dir_ + "/mysqld";
        // The temporary stream is closed at the end of this statement, before chmod makes the file
        // executable. Each run of the script appends its arguments as one line to the calls file,
        // so a single restart call leaves exactly "restart\n".
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << dir_ << "/calls\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        // The role reads the service name from this file, so its restart of the database service
        // runs the script above.
        std::ofstream(dir_ + "/Ovix.conf") << "DatabaseServiceName = \"" << script << "\"\n";
        // A result of -1 means the socket, bind or getsockname failed.
        closedPort_ = boundButNotListening();
        ASSERT_GT(closedPort_, 0);
    }
    // Removes the whole folder with everything the tests wrote into it, including the calls file
    // and the set folder.
    void TearDown() override { Command("rm").args({"-rf", "--", dir_}).run(); }

    // A port of 127.0.0.1 where connections are refused at once: bound,
    // so nobody else takes it meanwhile, but not listening.
    int boundButNotListening() {
        // socket_ keeps the descriptor open for the fixture's lifetime, so the port stays bound
        // and no other process can take it while the roles connect to it.
        socket_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port is left at zero, so bind chooses a free one; getsockname then reads back which
        // port that was.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!socket_.valid() ||
            bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return -1;
        }
        // sin_port is in network byte order; ntohs turns it into the plain port number handed to
        // the roles.
        return ntohs(address.sin_port);
    }

    // Without a dialogue the role has no input to read, which suits the tests that never ask a
    // question. The set folder is dir_/set, and panelConfFile points at the test's own
    // configuration.
    RestoreContext context(Dialogue* dialogue = nullptr) {
        RestoreContext context{reporter_, dir_ + "/set", dialogue};
        context.panelConfFile = dir_ + "/Ovix.conf";
        return context;
    }

    // The database service's calls, one line each.
    std::string serviceCalls() {
        // When the script never ran, the calls file is missing; the failed stream inserts nothing,
        // so the result is an empty string, which is what the cases without a service call expect.
        std::ifstream in(dir_ + "/calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    int closedPort_ = -1;
    UniqueFd socket_;
    std::ostringstream out_;
    Reporter reporter_{out_};
};

}  // namespace

TEST_F(RestoreRoles, DatabaseServiceRestartsBeforeTheServerIsTried) {
    // The port refuses at once, so the role ends with DB_RESTORE_NO_SERVER after printing nothing
    // but kUnreachable and calling the service script exactly once, with restart.
    RestoreDBServer role(context());
    EXPECT_EQ(
        role.restoreDatabaseServer("127.0.0.1", closedPort_, "root", "secret", {"shop:shopuser"}),
        DB_RESTORE_NO_SERVER);
    EXPECT_EQ(out_.str(), kUnreachable);
    EXPECT_EQ(serviceCalls(), "restart\n");
}

TEST_F(RestoreRoles, DatabaseAnswerAndInstances) {
    const std::string action = "action=GetServerDatabases";
    // An instance entry with four comma-separated fields (host, port, user and password), aimed at
    // the refused port so that it is tried but never reached.
    const std::string reachable =
        "DBServerInstance=127.0.0.1," + std::to_string(closedPort_) + ",root,secret";
    struct Case {
        const char* name;
        ServerAnswer answer;
        int read;             // what readAnswer returns: the role is skipped without settings
        std::string printed;  // by readAnswer and, when it took the answer, restoreInstances
        std::string calls;
    };
    // readAnswer refuses the first three cases before any instance is tried: no connection, an
    // answer without the expected action line, and databases sent without any instance.
    const Case cases[] = {
        {"no connection",
         {false, {}},
         ROLE_SKIPPED,
         "Cannot connect with Ovix Server to get DB info\n",
         ""},
        {"wrong action", {true, {}}, ROLE_SKIPPED, "No db info received from Ovix Server\n", ""},
        {"databases without an instance",
         {true, {action, "Databases=shop"}},
         ROLE_SKIPPED,
         "No db info received from Ovix Server\n",
         ""},
        // An incomplete instance is named by its host alone and skipped;
        // the next one is still tried.
        {"instances in order",
         {true,
          {action, "DBServerInstance=onlyhost,3306", reachable, "Databases=a", "Databases=b"}},
         ROLE_OK,
         std::string("Restoring Database Server\n") + MSG_INCOMPLETE_INSTANCE + "onlyhost\n" +
             kUnreachable,
         "restart\n"},
    };
    for (const Case& c : cases) {
        // Output and the calls file are reset for each case, so one case's lines and service calls
        // never turn up in the next.
        out_.str("");
        std::remove((dir_ + "/calls").c_str());
        RestoreDBServer role(context());
        const int read = role.readAnswer(c.answer);
        EXPECT_EQ(read, c.read) << c.name;
        if (read == ROLE_OK) {
            // A server that cannot be reached is an item that failed.
            EXPECT_EQ(role.restoreInstances(), ROLE_FAILED) << c.name;
        }
        EXPECT_EQ(out_.str(), c.printed) << c.name;
        EXPECT_EQ(serviceCalls(), c.calls) << c.name;
    }
}

// The web role needs both HttpdConfFile and IPLessDomainIP, as the case with only the httpd and
// named lines shows, while DNS needs only DNSConfFile. Each skipped role prints its own line.
TEST_F(RestoreRoles, WebAndDNSSettingsNeedTheirValues) {
    const std::string action = "action=GetServerSettings";
    const std::string httpd = "HttpdConfFile=/etc/httpd/conf/httpd.conf";
    const std::string address = "IPLessDomainIP=10.0.0.1";
    const std::string named = "DNSConfFile=/etc/named.conf";
    struct Case {
        std::vector<std::string> entries;
        bool web;
        bool dns;
    };
    const Case cases[] = {
        {{action, httpd, address, named}, true, true},
        {{action, httpd, named}, false, true},
        {{action, address}, false, false},
        {{}, false, false},  // no answer, or another action
    };
    for (const Case& c : cases) {
        const ServerAnswer answer = {true, c.entries};
        out_.str("");
        RestoreWebServer web(context());
        EXPECT_EQ(web.readAnswer(answer), c.web ? ROLE_OK : ROLE_SKIPPED);
        RestoreDNS dns(context());
        EXPECT_EQ(dns.readAnswer(answer), c.dns ? ROLE_OK : ROLE_SKIPPED);
        // Both roles write to the same out_, and the web role is read first, so the expected text
        // is the web line, if any, followed by the DNS line.
        EXPECT_EQ(out_.str(),
                  std::string(c.web ? "" : "Invalid values from Ovix Server for webserver\n") +
                      (c.dns ? "" : "Invalid values from Ovix Server for DSN conf file\n"))
            << ::testing::PrintToString(c.entries);
    }
}

// Answers come from a pipe, one line each. The capital "NO" in the first case is taken as no and
// ends the role with only the question printed.
TEST_F(RestoreRoles, WebRoleAsksForTheWebContentFolder) {
    const std::string question = "Do you want to restore webspace (yes/no): ";
    const std::string folder = "Enter the backup webspace folder path: ";
    struct Case {
        std::string input;
        int status;
        std::string printed;
    };
    // In the second case "no thanks" gets Wrong Input and the question again, and "yesterday"
    // leads on to the folder prompt. There an empty line and a missing path each get Invalid Path,
    // until the existing folder dir_ ends with ROLE_OK. An answer one character longer than
    // kMaxAnswerLength is refused whole, and the next line is read on its own. Input that runs out
    // at either prompt gives ROLE_END_OF_INPUT and a line feed after the prompt.
    const Case cases[] = {
        {"NO\n", ROLE_OK, question},
        {"no thanks\nyesterday\n\n/no/such/folder\n" + dir_ + "\n", ROLE_OK,
         question + "Wrong Input\n" + question + folder + "Invalid Path.\n" + folder +
             "Invalid Path.\n" + folder},
        {std::string(kMaxAnswerLength + 1, 'y') + "\nno\n", ROLE_OK,
         question + "Wrong Input\n" + question},
        {"", ROLE_END_OF_INPUT, question + "\n"},
        {"yes\n", ROLE_END_OF_INPUT, question + folder + "\n"},
    };
    for (const Case& c : cases) {
        // The descriptor reads back the case's input. Dialogue reads from it and prints its
        // prompts to out_ in the restore style.
        UniqueFd fd = pipeHolding(c.input);
        out_.str("");
        Dialogue dialogue(fd.get(), out_, restoreDialogueStyle());
        RestoreWebServer web(context(&dialogue));
        // Only the first 40 characters of the input go into a failure message, keeping the
        // long-answer case readable.
        EXPECT_EQ(web.ask(), c.status) << c.input.substr(0, 40);
        EXPECT_EQ(out_.str(), c.printed) << c.input.substr(0, 40);
    }
}

TEST_F(RestoreRoles, DatabaseDefaultsComeOnlyFromAnExactFirstLine) {
    const std::string head = "-- ovixbackup database defaults: character set ";
    // A name of exactly kMaxCharsetNameLength characters, the longest the reader takes; one
    // character more refuses the whole line.
    const std::string name64(kMaxCharsetNameLength, 'x');
    struct Case {
        const char* what;
        std::string dump;
        bool found;
        std::string charset;
        std::string collation;
    };
    // A line is taken only if it is first and exactly head, a character set, ", collation " and a
    // collation, ending in a line feed or the end of the file. Letters, digits and underscores
    // pass; a quote, backquote, semicolon, blank, carriage return, NUL, byte beyond ASCII, empty
    // name or second separator refuses the line.
    const Case cases[] = {
        {"latin1", head + "latin1, collation latin1_swedish_ci\nUSE `shop`;\n", true, "latin1",
         "latin1_swedish_ci"},
        {"digits and capitals", head + "UTF8mb4, collation utf8mb4_0900_AI_ci\n", true, "UTF8mb4",
         "utf8mb4_0900_AI_ci"},
        {"the only line, without line feed", head + "latin1, collation latin1_bin", true, "latin1",
         "latin1_bin"},
        {"longest names", head + name64 + ", collation " + name64 + "\n", true, name64, name64},
        {"name too long", head + name64 + "x, collation latin1_bin\n", false, "", ""},
        {"first line far too long", head + std::string(100000, 'a') + ", collation b\n", false, "",
         ""},
        {"a dump made before the line", "CREATE TABLE t (v INT);\n", false, "", ""},
        {"the line second", "\n" + head + "latin1, collation latin1_bin\n", false, "", ""},
        {"quote", head + "latin1', collation latin1_bin\n", false, "", ""},
        {"backquote", head + "latin1, collation latin1`_bin\n", false, "", ""},
        {"semicolon", head + "latin1, collation latin1_bin; DROP DATABASE mysql\n", false, "", ""},
        {"blank in a name", head + "latin 1, collation latin1_bin\n", false, "", ""},
        {"carriage return", head + "latin1, collation latin1_bin\r\n", false, "", ""},
        {"blank at the end", head + "latin1, collation latin1_bin \n", false, "", ""},
        {"NUL in a name", head + std::string("lat\0in1", 7) + ", collation latin1_bin\n", false, "",
         ""},
        {"letter beyond ASCII", head + "latin1, collation caf\xc3\xa9\n", false, "", ""},
        {"collation missing", head + "latin1\n", false, "", ""},
        {"collation empty", head + "latin1, collation \n", false, "", ""},
        {"character set empty", head + ", collation latin1_bin\n", false, "", ""},
        {"separator twice", head + "latin1, collation a, collation b\n", false, "", ""},
        {"another comment", "-- ovixbackup database defaults: latin1 latin1_bin\n", false, "", ""},
        {"prefix in capitals",
         "-- OVIXBACKUP database defaults: character set latin1, "
         "collation latin1_bin\n",
         false, "", ""},
        {"empty dump", "", false, "", ""},
    };
    for (const Case& c : cases) {
        // Thanks to -p, mkdir succeeds on every pass. Binary mode writes the case's bytes, such as
        // the carriage return and the NUL, exactly as given.
        ASSERT_EQ(Command("mkdir").args({"-p", dir_ + "/set/db/data"}).run(), 0);
        std::ofstream(dir_ + "/set/db/data/shop", std::ios::binary) << c.dump;
        // Starting from "unchanged" shows that a refused dump leaves both fields as they were.
        DatabaseDefaults defaults{"unchanged", "unchanged"};
        EXPECT_EQ(readDumpDefaults(dir_ + "/set", "shop", defaults), c.found) << c.what;
        EXPECT_EQ(defaults.charset, c.found ? c.charset : "unchanged") << c.what;
        EXPECT_EQ(defaults.collation, c.found ? c.collation : "unchanged") << c.what;
        if (c.found) {
            // What the daemon writes for these defaults is the line read.
            const std::string line = dumpDefaultsLine(defaults);
            // The compare leaves out the written line's last character, so the case whose dump has
            // no final line feed still matches.
            EXPECT_EQ(c.dump.compare(0, line.size() - 1, line, 0, line.size() - 1), 0) << c.what;
        }
    }
    // A dump that is missing, or a link, names no defaults.
    DatabaseDefaults defaults;
    EXPECT_FALSE(readDumpDefaults(dir_ + "/set", "missing", defaults));
    // The link points at shop, which reads fine by its own name just below. So the refusal of link
    // comes from its being a link, not from what it points at.
    ASSERT_EQ(symlink((dir_ + "/set/db/data/shop").c_str(), (dir_ + "/set/db/data/link").c_str()),
              0);
    std::ofstream(dir_ + "/set/db/data/shop") << head << "latin1, collation latin1_bin\n";
    ASSERT_TRUE(readDumpDefaults(dir_ + "/set", "shop", defaults));
    EXPECT_FALSE(readDumpDefaults(dir_ + "/set", "link", defaults));
}
