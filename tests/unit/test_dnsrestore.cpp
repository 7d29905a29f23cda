// The DNS restore: which zones are missing, which declarations are copied,
// and the role on a temporary folder with a stand-in checker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "command.h"
#include "reporter.h"
#include "restoredns.h"

namespace {

// Wraps zoneHeader in a plain function so it can be passed as the third argument of
// undeclaredZones. That argument turns each wanted entry into the header line searched for among
// the live lines.
std::string header(const std::string& name) {
    return zoneHeader(name);
}

// undeclaredZones keeps, in input order, each entry whose built header matches none of the live
// lines. As the cases show, a line counts only when its spacing matches the built header. So the
// doubled blank, the leading blank and the tab leave b.test, c.test and d.test undeclared, and
// e.test has no line at all.
TEST(DnsRestore, OnlyUndeclaredZonesRemain) {
    const std::vector<std::string> live = {
        "zone \"a.test\" IN {",
        "zone  \"b.test\" IN {",  // two blanks: not a declaration of b.test
        " zone \"c.test\" IN {",  // indented: neither
        "zone \"d.test\"\tIN {",  // a tab
        "zone \"0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa\" IN {",
    };
    EXPECT_EQ(undeclaredZones({"a.test", "b.test", "c.test", "d.test", "e.test"}, live, header),
              (std::vector<std::string>{"b.test", "c.test", "d.test", "e.test"}));
    // Here each entry is an address, and the mapping builds the header of its reverse zone. Both
    // IPv6 addresses fall in the ip6.arpa zone that is already live, so only the two IPv4
    // addresses remain.
    const auto reverse = [](const std::string& a) { return zoneHeader(reverseZoneFullName(a)); };
    EXPECT_EQ(undeclaredZones({"2001:db8::1", "2001:db8::2", "192.168.1.10", "192.168.1.20"}, live,
                              reverse),
              (std::vector<std::string>{"192.168.1.10", "192.168.1.20"}));
}

// zoneDeclarations copies each wanted zone from its header line through the first line that is
// exactly "};". Empty lines inside the block are dropped: a.test's blank line is missing from the
// expected output. The options block is never copied because it has no wanted header.
TEST(DnsRestore, DeclarationsCopiedToTheirClosingLine) {
    const std::vector<std::string> backup = {
        "options {",
        "directory \"/var/named\";",
        "};",
        "",
        "zone \"a.test\" IN {",
        "\ttype master;",
        "",
        "\tfile \"db.a.test\";",
        "};",
        "zone \"b.test\" IN {",
        "  type master;",
        "};",
        "zone  \"c.test\" IN {",
        "type master;",
        "};",  // blanks differ: not restored
        "zone \"1.168.192.in-addr.arpa\" IN {",
        "type master;",
        "}; // reverse",
        "zone \"z.test\" IN {",
        "type master;",
        "};",
    };
    // The header built for c.test has one blank, but the backup line has two, so c.test adds
    // nothing and only a.test's four lines come back.
    EXPECT_EQ(zoneDeclarations(backup, {header("a.test"), header("c.test")}),
              (std::vector<std::string>{"zone \"a.test\" IN {", "\ttype master;",
                                        "\tfile \"db.a.test\";", "};"}));
    // A closing line with a comment does not close: copied to the end.
    EXPECT_EQ(
        zoneDeclarations(backup, {header("1.168.192.in-addr.arpa")}),
        (std::vector<std::string>{"zone \"1.168.192.in-addr.arpa\" IN {", "type master;",
                                  "}; // reverse", "zone \"z.test\" IN {", "type master;", "};"}));
    // An empty list of wanted headers copies nothing, although the backup holds several zones.
    EXPECT_TRUE(zoneDeclarations(backup, {}).empty());
}

// Each test gets a fresh /tmp tree. It holds a set (domain lists and named.conf under
// set/dns/domains, zone files under set/dns/zones) and a live named.conf whose options point the
// zone directory at dir_/zones. It also holds Ovix.conf, which names dir_/named as the DNS
// service. The live file declares only a.test, so b.test and the 10.0.0 reverse zone start out
// missing.
class DnsRestoreRole : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dnsrestore-test-XXXXXX";
        // mkdtemp fills the XXXXXX in place, so pattern names the created folder afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* folder : {"/set/dns/domains", "/set/dns/zones", "/zones"}) {
            ASSERT_EQ(Command("mkdir").args({"-p", dir_ + folder}).run(), 0);
        }
        // This script appends each call's arguments to dir_/calls, letting a test see how the role
        // drove the service.
        write("/named", "#!/bin/sh\necho \"$@\" >> " + dir_ + "/calls\n", 0755);
        write("/Ovix.conf", "DNSServiceName = \"" + dir_ + "/named\"\n");
        write("/set/dns/domains/IPLessDomains", "a.test\nb.test\n");
        write("/set/dns/domains/IPBasedDomains", "10.0.0.1\n10.0.0.2\n");
        // The set's named.conf carries its own options with a different directory; only its zone
        // blocks are expected to reach the live file.
        write("/set/dns/domains/named.conf", "options {\n directory \"/old\";\n};\n" +
                                                 zone("a.test") + zone("b.test") +
                                                 zone("0.0.10.in-addr.arpa"));
        for (const char* file : {"db.a.test", "db.b.test", "db.0.0.10"}) {
            write(std::string("/set/dns/zones/") + file, std::string("; ") + file + "\n");
        }
        // live_ keeps the exact live text so tests can compare named.conf and the saved copy
        // against it afterwards. Its directory, dir_/zones, is where the copied zone files are
        // expected.
        live_ = "options {\n directory \"" + dir_ + "/zones\";\n};\n" + zone("a.test");
        write("/named.conf", live_);
    }
    // rm -rf removes symlinks made by the tests rather than their targets, and "--" keeps the path
    // from being read as an option.
    void TearDown() override { Command("rm").args({"-rf", "--", dir_}).run(); }

    // Produces the same block form for the set, the live file and the expected results, so
    // appended text can be compared byte for byte.
    static std::string zone(const std::string& name) {
        return "zone \"" + name + "\" IN {\n\ttype master;\n\tfile \"db." + name + "\";\n};\n";
    }
    // The temporary ofstream is flushed and closed at the end of its statement, before chmod runs;
    // 0755 makes the shell scripts runnable.
    void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(dir_ + path) << text;
        chmod((dir_ + path).c_str(), mode);
    }
    // A missing file reads as an empty string, because nothing is copied from an unopened stream.
    std::string read(const std::string& path) {
        std::ifstream in(dir_ + path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A checker that accepts the configuration until it holds "bad".
    void checker() {
        // The check script logs its arguments to dir_/checks. It exits 1 with a message when the
        // file named by its first argument contains "bad". Tests that skip checker() leave
        // dir_/checkconf absent.
        write("/checkconf",
              "#!/bin/sh\necho \"$@\" >> " + dir_ +
                  "/checks\nif grep -q bad \"$1\"; then echo 'zone bad: broken'; exit 1; fi\n",
              0755);
    }
    // Points every path the role reads at the temporary tree: the service name through Ovix.conf,
    // the live named.conf, and dir_/checkconf as the only checker. All three chroot sources name
    // the same missing file.
    RestoreDNS role() {
        RestoreContext context{reporter_, dir_ + "/set", nullptr};
        context.panelConfFile = dir_ + "/Ovix.conf";
        RestoreDNS dns(context);
        dns.setConfFile(dir_ + "/named.conf");
        ChrootSources none;
        none.panelConfFile = none.sysconfigFile = none.defaultFile = dir_ + "/missing";
        dns.setChrootSources(none);
        dns.setCheckers({dir_ + "/checkconf"});
        return dns;
    }

    std::string dir_;
    std::string live_;
    std::ostringstream out_;
    // out_ is declared before reporter_, so it is built before reporter_ takes it; members are
    // constructed in declaration order.
    Reporter reporter_{out_};
};

TEST_F(DnsRestoreRole, AppendsMissingZonesAndCopiesTheirFiles) {
    checker();
    RestoreDNS dns = role();
    // On failure the report text is printed alongside the result.
    EXPECT_EQ(dns.restoreDNSServer(), ROLE_OK) << out_.str();
    EXPECT_EQ(out_.str(), "Restoring DNS\n");
    // The live text stays as it was, and the missing zones are appended after it in the set's
    // order: b.test, then the reverse zone.
    EXPECT_EQ(read("/named.conf"), live_ + zone("b.test") + zone("0.0.10.in-addr.arpa"));
    // Before writing, the role saves the previous live file beside it with the .ovixrestore
    // suffix.
    EXPECT_EQ(read("/named.conf.ovixrestore"), live_);
    EXPECT_EQ(read("/zones/db.b.test"), "; db.b.test\n");
    EXPECT_EQ(read("/zones/db.0.0.10"), "; db.0.0.10\n");
    // a.test was already declared, so its zone file is not copied.
    EXPECT_FALSE(access((dir_ + "/zones/db.a.test").c_str(), F_OK) == 0);
    // The service is called once, with "restart" as its only argument.
    EXPECT_EQ(read("/calls"), "restart\n");
    // The checker is called twice in this run, each time with the live file's own path.
    EXPECT_EQ(read("/checks"), dir_ + "/named.conf\n" + dir_ + "/named.conf\n");

    // Again: everything is declared now, and the copy of the original stays.
    out_.str("");
    // On the second run nothing is missing, and both stages say so. The saved copy still holds the
    // first original, not the file the first run extended.
    RestoreDNS again = role();
    EXPECT_EQ(again.restoreDNSServer(), ROLE_OK);
    EXPECT_EQ(out_.str(),
              "Restoring DNS\ndns domains are already restored\n"
              "Reverse lookup records are already restored\n");
    EXPECT_EQ(read("/named.conf.ovixrestore"), live_);
}

// The only zone in the set now holds "bad". The checker exits 1, the role fails, the live file
// goes back to live_, and the checker's output is appended to the report.
TEST_F(DnsRestoreRole, ConfigurationTheCheckerRefusesIsPutBack) {
    checker();
    write("/set/dns/domains/named.conf", "zone \"b.test\" IN {\n\tbad;\n};\n");
    RestoreDNS dns = role();
    EXPECT_EQ(dns.restoreDNSServer(), ROLE_FAILED);
    EXPECT_EQ(read("/named.conf"), live_);
    EXPECT_EQ(out_.str(),
              "Restoring DNS\n"
              "The restored DNS configuration did not pass named-checkconf; the previous "
              "configuration was put back\nzone bad: broken\n");
    EXPECT_EQ(read("/zones/db.b.test"), "; db.b.test\n");  // zone files stay
}

// Names with path parts or "..", and "10.0.0", which is not a whole address, are refused one by
// one and the role fails. The set's c.test file is a symlink, so its copy is refused and no file
// appears. At b.test's target a symlink to victim waits; afterwards a regular file stands there
// and victim is unchanged.
TEST_F(DnsRestoreRole, HostileNamesAndLinksInTheSet) {
    write("/set/dns/domains/IPLessDomains", "../../etc/x\n..\nb.test\nc.test\n");
    write("/set/dns/domains/IPBasedDomains", "10.0.0\n");
    // The set's zone file of c.test is a link; a link waits at b.test's target.
    ASSERT_EQ(symlink("/etc/passwd", (dir_ + "/set/dns/zones/db.c.test").c_str()), 0);
    write("/victim", "untouched\n");
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/zones/db.b.test").c_str()), 0);
    RestoreDNS dns = role();
    EXPECT_EQ(dns.restoreDNSServer(), ROLE_FAILED);
    const std::string out = out_.str();
    EXPECT_NE(out.find("DNS zone refused, not restored: ../../etc/x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DNS zone refused, not restored: ..\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DNS zone refused, not restored: 10.0.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot restore zone file db.c.test: "), std::string::npos) << out;
    EXPECT_EQ(read("/victim"), "untouched\n");
    EXPECT_EQ(read("/zones/db.b.test"), "; db.b.test\n");
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/zones/db.b.test").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(lstat((dir_ + "/zones/db.c.test").c_str(), &st), 0);
}

// An empty IPLessDomains list skips the role and leaves named.conf alone. In the second run the
// live file has no options, so no zone folder is known and no zone file is copied, and the reverse
// list is gone. The b.test declaration is still appended, yet the role fails.
TEST_F(DnsRestoreRole, MissingListsAndZoneFolder) {
    write("/set/dns/domains/IPLessDomains", "");
    RestoreDNS empty = role();
    EXPECT_EQ(empty.restoreDNSServer(), ROLE_SKIPPED);
    EXPECT_EQ(out_.str(), "Restoring DNS\nCananot get IPLess dns domains to restore\n");
    EXPECT_EQ(read("/named.conf"), live_);

    out_.str("");
    write("/set/dns/domains/IPLessDomains", "b.test\n");
    write("/named.conf", zone("a.test"));  // no options, no named.conf.options beside it
    ASSERT_EQ(unlink((dir_ + "/set/dns/domains/IPBasedDomains").c_str()), 0);
    RestoreDNS noFolder = role();
    EXPECT_EQ(noFolder.restoreDNSServer(), ROLE_FAILED);
    EXPECT_EQ(out_.str(),
              "Restoring DNS\nCannot find ZoneFile path, DNS zone files are not restored\n"
              "Cannot open IPLessDomains backup file\n"
              "Cannot get IPs to restore reverse lookup records\n");
    EXPECT_EQ(read("/named.conf"), zone("a.test") + zone("b.test"));
}

}  // namespace
