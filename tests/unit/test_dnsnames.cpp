// The DNS rules the backup and the restore share: reverse zone names, names
// that may become zone files, the chroot folder and the zone folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "command.h"
#include "dnsnames.h"
#include "filetext.h"

namespace {

TEST(DnsNames, ReverseZoneNames) {
    struct Case {
        const char* address;
        const char* zone;  // "" refused
        const char* full;
    };
    // IPv4 zones are the first three octets, reversed. IPv6 zones are the first 16 hex digits,
    // reversed one per label: 2001:db8::1 expands to 2001:0db8:0000:0000:..., so ::1 and ::2 share
    // a zone, and letters keep their case. Anything else, including octets over 255, four-digit
    // octets, empty parts, zone suffixes and path text, gives empty strings.
    const Case cases[] = {
        {"192.168.1.10", "1.168.192", "1.168.192.in-addr.arpa"},
        {"10.0.0.1", "0.0.10", "0.0.10.in-addr.arpa"},
        {"255.255.255.255", "255.255.255", "255.255.255.in-addr.arpa"},
        {"10.0.0", "", ""},  // not a dotted quad: never read past
        {"10.0.0.1.5", "", ""},
        {"1.2.3.256", "", ""},
        {"1.2.3.0004", "", ""},
        {"10.0..1", "", ""},
        {"../../x.y.z", "", ""},
        {"", "", ""},
        {"2001:db8::1", "0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2",
         "0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
        {"2001:db8::2", "0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2",
         "0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
        {"2001:DB8::1", "0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2",
         "0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2.ip6.arpa"},
        {"::1", "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa"},
        {"::ffff:10.0.0.1", "", ""},  // embedded IPv4: no plain IPv6 text
        {"2001:db8::/../x", "", ""},
        {"1:::2", "", ""},
        {"fe80::1%eth0", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reverseZoneName(c.address), c.zone) << c.address;
        EXPECT_EQ(reverseZoneFullName(c.address), c.full) << c.address;
    }
    // reverseIP gives the same IPv4 result as reverseZoneName.
    EXPECT_EQ(reverseIP("192.168.1.10"), "1.168.192");
}

TEST(DnsNames, ZoneFilesAndHeaders) {
    // Dots and spaces inside a name are allowed; an empty name, "." and "..", a slash, and control
    // characters such as tab, line feed and 0x7f are refused.
    for (const char* name : {"a.test", "xn--caf-dma.test", "1.168.192", "..a", "a b"}) {
        EXPECT_TRUE(isSafeZoneName(name)) << name;
    }
    for (const char* name : {"", ".", "..", "a/b", "../etc", "a\nb", "a\tb", "a\x7f"}) {
        EXPECT_FALSE(isSafeZoneName(name)) << name;
    }
    EXPECT_EQ(zoneFileName("a.test"), "db.a.test");
    EXPECT_EQ(zoneHeader("a.test"), "zone \"a.test\" IN {");
    // Control bytes are shown as \x and two upper-case hex digits, so the name prints on a single
    // line.
    EXPECT_EQ(visibleName("a\nb\x1b"), "a\\x0Ab\\x1B");
}

TEST(DnsNames, ChrootInOptions) {
    struct Case {
        const char* options;
        bool found;
        const char* folder;
    };
    const Case cases[] = {
        {"-u named -t /var/named/chroot", true, "/var/named/chroot"},
        {"-t /var/named/chroot -u named", true, "/var/named/chroot"},
        {"-t\t/srv/chroot\t-4", true, "/srv/chroot"},
        {"-u bind", false, ""},
        {"", false, ""},
        {"-u named -t", true, ""},  // no folder after -t: no chroot
        {"-t named", true, ""},
    };
    for (const Case& c : cases) {
        // found starts opposite the expected value, so each case checks that the call sets it. A
        // -t with nothing usable after it still counts as found, with an empty folder.
        bool found = !c.found;
        EXPECT_EQ(chrootInOptions(c.options, found), c.folder) << c.options;
        EXPECT_EQ(found, c.found) << c.options;
    }
}

TEST(DnsNames, ZoneFolderInConfiguration) {
    struct Case {
        std::vector<std::string> lines;
        bool found;
        const char* folder;
    };
    // The options line must start in the first column and may be in any case; a directory line
    // before it does not count, commented lines are skipped, and of the two directory lines "/a"
    // and "/b", "/b" is returned. An unquoted directory sets found and leaves the folder to later
    // lines, even past the closing brace.
    const Case cases[] = {
        {{"options {", "\tdirectory \"/var/named\";", "};"}, true, "/var/named"},
        {{"OPTIONS{", "directory \"/var/named\";"}, true, "/var/named"},
        // an indented options statement is not one
        {{" options {", "directory \"/var/named\";"}, false, ""},
        {{"directory \"/x\";", "options {"}, false, ""},
        // commented-out directory lines are never the zone folder
        {{"options {", "// directory \"/old\";", "  directory \"/var/named\";"},
         true,
         "/var/named"},
        {{"options {", "  # directory \"/old\";", "directory \"/new\";"}, true, "/new"},
        {{"options {", "directory \"/a\"; # note", "directory \"/b\";"}, true, "/b"},
        // a directory line without quotes: later lines decide
        {{"options {", "directory /nowhere;", "};", "zone directory \"/later\""}, true, "/later"},
        {{"options {", "directory /nowhere;", "};"}, true, ""},
        {{"options {", "};"}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        bool found = !c.found;
        EXPECT_EQ(zoneDirInLines(c.lines, found), c.folder) << ::testing::PrintToString(c.lines);
        EXPECT_EQ(found, c.found) << ::testing::PrintToString(c.lines);
    }
}

class DnsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dnsnames-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // All three sources point into the test folder, so the lookups read only files written
        // here.
        sources_.panelConfFile = dir_ + "/Ovix.conf";
        sources_.sysconfigFile = dir_ + "/sysconfig-named";
        sources_.defaultFile = dir_ + "/default-bind9";
    }
    void TearDown() override { Command("rm").args({"-rf", "--", dir_}).run(); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
    }

    std::string dir_;
    ChrootSources sources_;
};

TEST_F(DnsFiles, ChrootFolderLookups) {
    // With none of the files present, no chroot is found.
    EXPECT_EQ(GetChrootedDirPath(sources_), "");
    write("default-bind9", "OPTIONS=\"-u bind -t /srv/bind\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "/srv/bind");
    write("sysconfig-named", "# ROOTDIR=/commented\nOPTIONS=\"-u named -t /var/named/chroot\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "/var/named/chroot");
    write("sysconfig-named", "OPTIONS=\"-u named\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "/srv/bind");  // no -t: the next file decides
    // The sysconfig file outranks the default file when it names a folder, and an empty ROOTDIR
    // there outweighs both its own -t and the default file.
    write("sysconfig-named", "ROOTDIR=\"\"\nOPTIONS=\"-t /var/named/chroot\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "");  // an empty ROOTDIR decides
    // "Not installed" in the panel file gives no chroot.
    write("Ovix.conf", "ChRootDir = \"Not installed\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "");
    // A folder in the panel file wins over the sysconfig file's empty ROOTDIR.
    write("Ovix.conf", "ChRootDir = \"/chroot\"\n");
    EXPECT_EQ(GetChrootedDirPath(sources_), "/chroot");
}

TEST_F(DnsFiles, ZoneFolderFallsBackToTheOptionsFile) {
    // named.conf holds no options block, so the folder comes from named.conf.options next to it.
    write("named.conf", "include \"named.conf.options\";\nzone \"a.test\" IN {\n};\n");
    write("named.conf.options", "options {\n\tdirectory \"/var/cache/bind\";\n};\n");
    EXPECT_EQ(getZoneDir(dir_ + "/named.conf"), "/var/cache/bind");
    write("named.conf", "options {\n directory \"/var/named\";\n};\n");
    EXPECT_EQ(getZoneDir(dir_ + "/named.conf"), "/var/named");
    // With named.conf missing, the options file in the same folder still decides.
    EXPECT_EQ(getZoneDir(dir_ + "/missing.conf"), "/var/cache/bind");
    // With neither file in that folder, the result is empty.
    EXPECT_EQ(getZoneDir(dir_ + "/none/named.conf"), "");
}

}  // namespace
