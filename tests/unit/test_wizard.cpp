/*
 * Unit tests for the setup wizard's answer checks, the object-store settings checks, the parsing
 * of the server's role answer and the configuration packet the wizard writes. Most checks run over
 * tables through expectSplit, for yes-or-no checks, and expectAll, for checks that return a value.
 * The packet tests build a BackupConfig with one of the builders, render it with buildConfPacket
 * and compare the exact text, then parse that text with XMLParser and read it back through
 * readRunSettings and readSchedule. The canStoreValue rules decide which values may enter the
 * packet at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "XMLParser.h"
#include "backupconfig.h"
#include "runsettings.h"
#include "s3names.h"
#include "schedule.h"
#include "wizardchecks.h"

namespace {

// One table row: the answer typed and what the check must return for it.
template <typename Result>
struct Case {
    std::string answer;
    Result expected;
};

// Runs check over a table of answers and their expected results.
template <typename Result, typename Check>
void expectAll(const char* what, Check check, const std::vector<Case<Result>>& cases) {
    for (const auto& c : cases) {
        // The message names the check and quotes the answer, so cases that differ only in blanks
        // stay distinguishable.
        EXPECT_EQ(check(c.answer), c.expected) << what << "(\"" << c.answer << "\")";
    }
}

// A check that must take every accepted answer and none of the refused.
template <typename Check>
void expectSplit(const char* what, Check check, const std::vector<std::string>& accepted,
                 const std::vector<std::string>& refused) {
    for (const std::string& answer : accepted) {
        EXPECT_TRUE(check(answer)) << what << "(\"" << answer << "\")";
    }
    for (const std::string& answer : refused) {
        EXPECT_FALSE(check(answer)) << what << "(\"" << answer << "\")";
    }
}

}  // namespace

TEST(WizardChecks, IsValidTime) {
    // Hours 0–23 and minutes 0–59 with exactly one colon; either side may be empty, even both.
    // Leading zeros are allowed up to four digits a side, as in "0023:0059", five are refused, and
    // so are signs, blanks and a number too large for any integer.
    expectSplit("isValidTime", isValidTime,
                {"23:59", "0:0", "12:", ":30", "7:5", "07:05", "0023:0059", ":"},
                {"24:00", "12:60", "1200", "12:3a", "-1:30", "", " 1:30", "1:30 ", "+1:30", "1:2:3",
                 "00001:00", "1:00030", "99999999999999999999:00"});
}

TEST(WizardChecks, IsValidIP) {
    expectSplit("isValidIP", isValidIP,
                {"10.0.0.1", "10.0.1", "0.0.0.0", "255.255.255.255", "ftp.example.com", "a.b.c.d",
                 "localhost", "10..0.1", "1.2.3.4x", ""},  // emptiness is checked apart
                {"10.0.0.256", "300.1.1.1", "1.2.3.4.5", "a.b.c.d.e", "1.2.3.4.", "-1.0.0.0",
                 "99999999999999999999.1"});
}

TEST(WizardChecks, CanStoreValueOnlyWhatReadsBack) {
    // Values sit inside CDATA in the packet, so anything holding "]]>" is refused; so is a "]"
    // after the first byte, any value shorter than two bytes, control characters other than tab,
    // CR, bytes that are not valid UTF-8, and an embedded NUL. Length counts bytes, so the
    // two-byte character passes where "a" does not. Quotes, shell text, tab and <&> all pass.
    expectSplit("canStoreValue", canStoreValue,
                {"ab", "p w'd\"$(id);=x #\\", "\xc3\xa9" /* one character, two bytes */,
                 "\xe6\x97\xa5\xe6\x9c\xac", "]ab", "a\tb", "<&>"},
                {"", "a", ".", "/", ":", "]]>", "a]]>b", "a]",
                 "ab]cd",  // the reader splits character data at "]"
                 "a\001b", "a\rb", "ab\r",
                 "\xe9t\xe9",  // Latin-1, not UTF-8
                 std::string("a\0b", 3)});
}

TEST(WizardChecks, YesNoAnswers) {
    // isYesOrNo takes exactly yes or no, in any case.
    expectSplit("isYesOrNo", isYesOrNo, {"yes", "YES", "No", "no"}, {"y", "", "yess", " yes"});
    // beginsWithYes looks only at the first three letters, case aside, so "Yesterday" passes and
    // "y" does not.
    expectSplit("beginsWithYes", beginsWithYes, {"yes", "Yesterday"}, {"y", "no", " yes"});
    // purgeAnswer applies the same prefix rule to both words; anything else, including a leading
    // blank, is Neither.
    expectAll<PurgeAnswer>("purgeAnswer", purgeAnswer,
                           {{"yes", PurgeAnswer::Yes},
                            {"yesterday", PurgeAnswer::Yes},
                            {"YES", PurgeAnswer::Yes},
                            {"no", PurgeAnswer::No},
                            {"nope", PurgeAnswer::No},
                            {"NO", PurgeAnswer::No},
                            {"", PurgeAnswer::Neither},
                            {"y", PurgeAnswer::Neither},
                            {" yes", PurgeAnswer::Neither},
                            {"maybe", PurgeAnswer::Neither}});
}

TEST(WizardChecks, NumberAnswers) {
    // purgeDays reads a leading number and ignores what follows, so "7days" is 7, skipping leading
    // blanks; results outside 1–30, non-numbers, negatives and overflow all give 0.
    expectAll<int>("purgeDays", purgeDays,
                   {{"1", 1},
                    {"30", 30},
                    {"7days", 7},
                    {" 7", 7},
                    {"07", 7},
                    {"0", 0},
                    {"31", 0},
                    {"x", 0},
                    {"", 0},
                    {"-5", 0},
                    {"99999999999999999999", 0}});
    // A week day is one digit 0–6 and nothing else, so "06" is refused.
    expectSplit("isValidWeekDay", isValidWeekDay, {"0", "3", "6"},
                {"7", "06", "", "-1", "a", " 3"});
    // A month day is 1–28; leading zeros are accepted, trailing text, blanks and overflow are not.
    expectSplit("isValidMonthDay", isValidMonthDay, {"1", "5", "05", "15", "28", "0028"},
                {"0", "29", "", "-1", "5x", " 5", "99999999999999999999"});
}

TEST(WizardChecks, MenuChoices) {
    // locationChoice decides on the first character alone, so "1abc" is local, while a leading
    // blank gives none.
    expectAll<int>("locationChoice", locationChoice,
                   {{"1", kChoiceLocal},
                    {"1abc", kChoiceLocal},
                    {"2", kChoiceRemote},
                    {"2x", kChoiceRemote},
                    {"3", kChoiceObjectStore},
                    {"3x", kChoiceObjectStore},
                    {"", kChoiceNone},
                    {"0", kChoiceNone},
                    {"4", kChoiceNone},
                    {" 3", kChoiceNone}});
    // scheduleChoice needs the whole answer to be one of 1–3: "11" and "1 " give none.
    expectAll<int>("scheduleChoice", scheduleChoice,
                   {{"1", kChoiceDaily},
                    {"2", kChoiceWeekly},
                    {"3", kChoiceMonthly},
                    {"0", kChoiceNone},
                    {"4", kChoiceNone},
                    {"11", kChoiceNone},
                    {"1 ", kChoiceNone},
                    {"", kChoiceNone},
                    {"a", kChoiceNone}});
}

TEST(WizardChecks, FoldersFiltersAndPorts) {
    // A file filter must begin with a dot; "." alone passes.
    expectSplit("isFileFilter", isFileFilter, {".log", "."}, {"*.log", "log", ""});
    // backupFolderPath adds a trailing slash only when it is missing.
    expectAll<std::string>("backupFolderPath", backupFolderPath,
                           {{"/backup", "/backup/"}, {"/backup/", "/backup/"}, {"/", "/"}});
    // A usable path is absolute, not the root, and free of what the file cannot carry; blanks
    // inside pass.
    expectSplit("isUsableBackupPath", isUsableBackupPath, {"/backup/", "/a b/"},
                {"backup/", "~/x/", "/", "/a]]>b/", ""});
    // An empty port becomes 21 and a lone digit gains a leading zero; "x", though one character,
    // and longer text pass unchanged, so digits are not checked here.
    expectAll<std::string>("ftpPortValue", ftpPortValue,
                           {{"", "21"}, {"7", "07"}, {"21", "21"}, {"abc", "abc"}, {"x", "x"}});
}

// An IPv6 address in brackets is refused: the file cannot carry "]".
TEST(S3Settings, EndpointIsAnHttpUrlWithAHost) {
    // A host whose first label is 64 letters, refused below.
    const std::string longLabel = "https://" + std::string(64, 'a') + ".example";
    // Accepted: http or https in any case, a host of letters, digits and inner hyphens, an
    // optional port 1–65535 and a path. Refused: a missing scheme or host, an empty, zero or
    // out-of-range port, a port padded to nine digits, user info, query, fragment, blanks
    // anywhere, empty labels, leading or trailing dots, underscores, non-ASCII bytes and the DEL
    // byte.
    expectSplit("isValidS3Endpoint", isValidS3Endpoint,
                {"https://s3.example.com", "http://localhost:9000", "HTTPS://S3.Example.COM",
                 "https://192.0.2.10:8443/", "https://gw.example.com/s3/", "http://a",
                 "https://s3.example.com:65535", "https://xn--bcher-kva.example"},
                {"",
                 "s3.example.com",
                 "ftp://s3.example.com",
                 "https:/s3.example.com",
                 "https://",
                 "https:///bucket",
                 "https://:9000",
                 "https://host:",
                 "https://host:0",
                 "https://host:65536",
                 "https://host:000009000",
                 "https://host:9x",
                 "https://user:pw@host",
                 "https://host/a?b",
                 "https://host#x",
                 "https://ho st",
                 "https://host/a b",
                 " https://host",
                 "https://host\t",
                 "https://-host.example",
                 "https://host-.example",
                 "https://a..b",
                 "https://host.",
                 "https://.host",
                 "https://ho_st.example",
                 longLabel,
                 "https://[::1]:9000",
                 "https://h\xc3\xa9te.example",
                 "https://host\x7f"});
}

TEST(S3Settings, RegionBucketAndPrefix) {
    // A region is up to 64 letters, digits, hyphens or underscores, not starting with either of
    // the last two; dots, slashes and blanks are refused.
    expectSplit(
        "isValidS3Region", isValidS3Region,
        {"us-east-1", "auto", "RegionOne", "eu_west", "a", std::string(64, 'r')},
        {"", "-us", "_us", "us east", "us/east", "us.east", "us-east-1 ", std::string(65, 'r')});
    // Buckets are 3–63 bytes of lowercase letters, digits, dots and hyphens, with a letter or
    // digit at both ends and no ".."; four dotted numbers are refused whatever their range, while
    // three numbers or a trailing letter pass.
    expectSplit(
        "isValidS3Bucket", isValidS3Bucket,
        {"abc", "my-bucket", "my.bucket.name", "1bucket", "a-.b", "1.2.3", "192.168.5.4a",
         std::string(63, 'b')},
        {"", "ab", std::string(64, 'b'), "MyBucket", "my_bucket", "my bucket", "-bucket", "bucket-",
         ".bucket", "bucket.", "my..bucket", "192.168.5.4", "999.999.999.999", "b\u00fccket"});
    // A prefix may be empty and up to kMaxS3PrefixLength bytes; it may not start with "/", hold an
    // empty segment, or a "." or ".." segment followed by "/", though "a/.." at the end and names
    // like "..x" pass. Control characters, non-ASCII bytes and NUL are refused; backslash and
    // tilde are not.
    expectSplit(
        "isValidS3Prefix", isValidS3Prefix,
        {"", "backups/", "host1-", "x", "daily backups/", "srv/2024/", "a/.b/", "a./", "..x",
         "a/..", "~root\\", std::string(kMaxS3PrefixLength, 'p')},
        {"/backups/", "/", "a//b/", "//", "./", "../", "a/./", "a/../b/", "a\tb", "a\nb/", "a\x7f",
         "\xc3\xa9t\xc3\xa9/", std::string("a\0b", 3), std::string(kMaxS3PrefixLength + 1, 'p')});
}

TEST(S3Settings, WizardStoresOnlyWhatReadsBack) {
    // The isUsable forms add the storage rule to each validity check, so a valid endpoint holding
    // "]" is still refused.
    expectSplit("isUsableS3Endpoint", isUsableS3Endpoint, {"https://s3.example.com/a"},
                {"https://s3.example.com/a]b", "s3.example.com"});
    // An empty region is usable; s3RegionValue then stores us-east-1.
    expectSplit("isUsableS3Region", isUsableS3Region, {"", "eu-west-1", "eu"},
                {"e",  // one character does not read back
                 "eu west"});
    expectSplit("isUsableS3Bucket", isUsableS3Bucket, {"abc"}, {"ab", "ABC"});
    // "x" is a valid prefix and fails only the two-byte minimum of canStoreValue.
    expectSplit("isUsableS3Prefix", isUsableS3Prefix, {"", "ab", "backups/"}, {"x", "a]b/", "/x"});
    expectAll<std::string>("s3RegionValue", s3RegionValue,
                           {{"", "us-east-1"}, {"eu-west-1", "eu-west-1"}});
}

TEST(ServerRoles, FlagsFromTheAnswer) {
    struct RoleCase {
        std::vector<std::string> entries;
        bool found;
        std::vector<std::string> flags;  // web, mail, DNS, database
    };
    const std::string action = "action=GetServerRoles";
    // Entry 0 must be the action and is skipped; names match in any case, a later entry for the
    // same role overrides an earlier one, and entries without "=" or without a name are ignored.
    // The result is true when any known role name appears, even if every value is no, and all four
    // flags read "no" unless set.
    const std::vector<RoleCase> cases = {
        {{action, "WebServer=yes", "MailServer=no", "DNSServer=yes", "DatabaseServer=no"},
         true,
         {"yes", "no", "yes", "no"}},
        {{action, "DNSServer=yes"}, true, {"no", "no", "yes", "no"}},
        {{action, "WebServer=no", "MailServer=no", "DNSServer=no", "DatabaseServer=no"},
         true,
         {"no", "no", "no", "no"}},
        {{action, "webserver=yes", "MAILSERVER=yes"}, true, {"yes", "yes", "no", "no"}},
        // Only "yes" itself is a role; any other value is stored as "no".
        {{action, "WebServer=Yes", "DatabaseServer=y"}, true, {"no", "no", "no", "no"}},
        {{action, "WebServer=yes", "WebServer=no"}, true, {"no", "no", "no", "no"}},
        {{action, "garbage", "=yes", "DNSServer=yes"}, true, {"no", "no", "yes", "no"}},
        {{action}, false, {"no", "no", "no", "no"}},
        {{action, "Other=yes"}, false, {"no", "no", "no", "no"}},
        {{"WebServer=yes"}, false, {"no", "no", "no", "no"}},  // entry 0 is the action
        {{}, false, {"no", "no", "no", "no"}},
    };
    for (const auto& c : cases) {
        BackupConfig config;
        EXPECT_EQ(applyServerRoles(c.entries, config), c.found)
            << ::testing::PrintToString(c.entries);
        const std::vector<std::string> flags = {config.backupWebserver, config.backupMailServer,
                                                config.backupDNSServer,
                                                config.backupDatabaseServer};
        EXPECT_EQ(flags, c.flags) << ::testing::PrintToString(c.entries);
    }
}

namespace {

// One packet parameter with its value inside CDATA and no escaping, which is why canStoreValue
// refuses "]]>".
std::string param(const std::string& name, const std::string& value) {
    return "<parameter name=\"" + name + "\"><![CDATA[" + value + "]]></parameter>";
}

std::string mail(const std::string& value) {
    // The same element as param but with two spaces before name, the exact form expected for
    // BackupMailServer.
    return "<parameter  name=\"BackupMailServer\"><![CDATA[" + value + "]]></parameter>";
}

std::string line(const std::string& params) {
    // Wraps the parameters in the single command element with its fixed action.
    return "<command><Action><![CDATA[BackupOvix]]></Action>" + params + "</command>";
}

// A local daily backup of web, mail and database with three file filters; backupWebspace stays at
// its default, which the first packet shows as yes.
BackupConfig localDaily() {
    BackupConfig c;
    c.backupWebserver = "yes";
    c.fileFilter = {".log", ".tmp", ".bak"};
    c.backupMailServer = "yes";
    c.backupDatabaseServer = "yes";
    c.backupType = "local";
    c.backupPath = "/usr/local/OvixBackup/";
    c.backupScheduleType = "daily";
    c.backupTime = "02:30";
    return c;
}

BackupConfig remote(const std::string& scheduleType) {
    BackupConfig c;
    c.backupDNSServer = "yes";
    c.backupType = "remote";
    c.ftpServer = "ftp.example.com";
    c.ftpPort = "21";
    c.ftpUserName = "backup";
    // The password holds "=", a blank and a quote, which must pass through unchanged.
    c.ftpPassword = "pa=ss wo\"rd";
    c.backupScheduleType = scheduleType;
    c.backupTime = "7:5";
    return c;
}

BackupConfig objectStore(const std::string& prefix) {
    BackupConfig c;
    c.backupMailServer = "yes";
    c.backupType = "s3";
    c.s3Endpoint = "https://s3.example.com:9000";
    c.s3Region = "eu-west-1";
    c.s3Bucket = "ovix.backups";
    c.s3Prefix = prefix;
    c.s3AccessKey = "AKIAEXAMPLE";
    // The secret holds quotes and entity-like text; it must come back as these exact characters,
    // not decoded.
    c.s3SecretKey = "wJal \"q'u\" <&amp;> /K7+MDENG";
    c.backupScheduleType = "daily";
    c.backupTime = "02:30";
    return c;
}

struct PacketCase {
    std::string name;
    BackupConfig config;
    std::string expected;
};

std::vector<PacketCase> packetCases() {
    // Shared middle of the remote cases: mail off, DNS on, database off, then the FTP settings in
    // order.
    const std::string roles = mail("no") + param("BackupDNSServer", "yes") +
                              param("BackupDatabaseServer", "no") + param("BackupType", "remote") +
                              param("FTPServer", "ftp.example.com") + param("FTPPort", "21") +
                              param("FTPUserName", "backup") + param("FTPPassword", "pa=ss wo\"rd");
    std::vector<PacketCase> cases;
    cases.push_back(
        {"local daily with three filters", localDaily(),
         line(param("BackupWebserver", "yes") + param("BackupWebspace", "yes") +
              param("FileToFilter", ".log") + param("FileToFilter", ".tmp") +
              param("FileToFilter", ".bak") + mail("yes") + param("BackupDNSServer", "no") +
              param("BackupDatabaseServer", "yes") + param("BackupType", "local") +
              param("BackupLocation", "/usr/local/OvixBackup/") +
              param("BackupScheduleType", "daily") + param("BackupTime", "02:30"))});
    // c is rebuilt from a builder before each change so earlier edits do not carry over.
    BackupConfig c = localDaily();
    c.backupWebserver = "no";
    // With the web role off, BackupWebspace and every filter are left out.
    cases.push_back(
        {"web role no: no webspace, no filters", c,
         line(param("BackupWebserver", "no") + mail("yes") + param("BackupDNSServer", "no") +
              param("BackupDatabaseServer", "yes") + param("BackupType", "local") +
              param("BackupLocation", "/usr/local/OvixBackup/") +
              param("BackupScheduleType", "daily") + param("BackupTime", "02:30"))});
    c = localDaily();
    c.backupWebspace = "no";
    c.dirFilter = {"/var/www/cache"};
    c.purgeTime = 30;
    // With webspace off the folder filters stay and the file filters go; a non-zero purge time is
    // written, while the zero default of the other cases is not.
    cases.push_back(
        {"webspace no keeps folders, drops file filters", c,
         line(param("BackupWebserver", "yes") + param("BackupWebspace", "no") +
              param("DirToFilter", "/var/www/cache") + mail("yes") +
              param("BackupDNSServer", "no") + param("BackupDatabaseServer", "yes") +
              param("BackupType", "local") + param("BackupLocation", "/usr/local/OvixBackup/") +
              param("BackupScheduleType", "daily") + param("BackupTime", "02:30") +
              param("PurgeTime", "30"))});
    c = remote("weekly");
    c.backupWeekDay = "3";
    c.purgeTime = 7;
    // Remote packets carry no BackupLocation; week day and purge days are written with two digits,
    // and the week day follows BackupTime.
    cases.push_back({"remote weekly on Wednesday, purge 7", c,
                     line(param("BackupWebserver", "no") + roles +
                          param("BackupScheduleType", "weekly") + param("BackupTime", "7:5") +
                          param("BackupWeekDay", "03") + param("PurgeTime", "07"))});
    // A month day is written with two digits, "5" as "05", and comes before BackupTime.
    for (const auto& [day, written] : std::vector<std::pair<std::string, std::string>>{
             {"5", "05"}, {"15", "15"}, {"05", "05"}}) {
        c = remote("monthly");
        c.backupMonthDay = day;
        cases.push_back(
            {"monthly on " + day, c,
             line(param("BackupWebserver", "no") + roles + param("BackupScheduleType", "monthly") +
                  param("BackupMonthDay", written) + param("BackupTime", "7:5"))});
    }
    const std::string s3Head = param("BackupWebserver", "no") + mail("yes") +
                               param("BackupDNSServer", "no") +
                               param("BackupDatabaseServer", "no") + param("BackupType", "s3") +
                               param("S3Endpoint", "https://s3.example.com:9000") +
                               param("S3Region", "eu-west-1") + param("S3Bucket", "ovix.backups");
    const std::string s3Keys = param("S3AccessKey", "AKIAEXAMPLE") +
                               param("S3SecretKey", "wJal \"q'u\" <&amp;> /K7+MDENG") +
                               param("BackupScheduleType", "daily") + param("BackupTime", "02:30");
    cases.push_back({"object store with a prefix", objectStore("host1/"),
                     line(s3Head + param("S3Prefix", "host1/") + s3Keys)});
    // An empty prefix leaves S3Prefix out rather than writing it empty.
    cases.push_back(
        {"object store without a prefix leaves it out", objectStore(""), line(s3Head + s3Keys)});
    return cases;
}

}  // namespace

TEST(ConfPacket, ExactLine) {
    for (const auto& c : packetCases()) {
        EXPECT_EQ(buildConfPacket(c.config), c.expected) << c.name;
    }
}

TEST(ConfPacket, DaemonReadsBackWhatWasEntered) {
    // Round trip through the parser the daemon reads with: each value typed must come back, or the
    // default stated for its case.
    for (const auto& c : packetCases()) {
        const BackupConfig& in = c.config;
        std::vector<std::string> entries;
        std::string error;
        ASSERT_EQ(XMLParser(buildConfPacket(in), entries, error), XML_PARSE_OK) << c.name << error;
        const RunSettings run = readRunSettings(entries);
        const bool web = in.backupWebserver == "yes";
        EXPECT_EQ(run.backupWebserver, in.backupWebserver) << c.name;
        // Without the web role the packet has no BackupWebspace and it reads back as true.
        EXPECT_EQ(run.backupWebspace, !web || in.backupWebspace == "yes") << c.name;
        // Folder filters need only the web role; file filters also need webspace.
        EXPECT_EQ(run.dirFilter, web ? in.dirFilter : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(run.fileFilter,
                  web && in.backupWebspace == "yes" ? in.fileFilter : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(run.backupMailServer, in.backupMailServer) << c.name;
        EXPECT_EQ(run.backupDNSServer, in.backupDNSServer) << c.name;
        EXPECT_EQ(run.backupDatabaseServer, in.backupDatabaseServer) << c.name;
        EXPECT_EQ(run.backupType, in.backupType) << c.name;
        // Both remote and s3 types count as remote; only s3 counts as object store.
        EXPECT_EQ(run.isRemote(), in.backupType != "local") << c.name;
        EXPECT_EQ(run.isObjectStore(), in.backupType == "s3") << c.name;
        if (!run.isRemote()) {
            EXPECT_EQ(run.backupPath, in.backupPath) << c.name;
        }
        EXPECT_EQ(run.ftpServer, in.ftpServer) << c.name;
        EXPECT_EQ(run.ftpPort, in.ftpPort) << c.name;
        EXPECT_EQ(run.ftpUserName, in.ftpUserName) << c.name;
        EXPECT_EQ(run.ftpPassword, in.ftpPassword) << c.name;
        EXPECT_EQ(run.s3Endpoint, in.s3Endpoint) << c.name;
        // Packets without s3 settings read back the region default us-east-1.
        EXPECT_EQ(run.s3Region, run.isObjectStore() ? in.s3Region : "us-east-1") << c.name;
        EXPECT_EQ(run.s3Bucket, in.s3Bucket) << c.name;
        EXPECT_EQ(run.s3Prefix, in.s3Prefix) << c.name;
        EXPECT_EQ(run.s3AccessKey, in.s3AccessKey) << c.name;
        EXPECT_EQ(run.s3SecretKey, in.s3SecretKey) << c.name;
        EXPECT_EQ(run.purgeTime, in.purgeTime) << c.name;

        const BackupSchedule schedule = readSchedule(entries);
        EXPECT_EQ(schedule.backupScheduleType, in.backupScheduleType) << c.name;
        EXPECT_EQ(schedule.backupTime, in.backupTime) << c.name;
        // Day numbers are compared as integers because the packet pads them, "3" to "03".
        if (in.backupScheduleType == "weekly") {
            EXPECT_EQ(std::stoi(schedule.backupWeekDay), std::stoi(in.backupWeekDay)) << c.name;
        }
        if (in.backupScheduleType == "monthly") {
            EXPECT_EQ(std::stoi(schedule.backupMonthDay), std::stoi(in.backupMonthDay)) << c.name;
        }
    }
}

// Secret keys hold whatever their maker chose: every one the wizard takes
// reaches the daemon unchanged, with the file's other values intact.
TEST(ConfPacket, AnySecretKeyTheWizardTakesReadsBack) {
    // Each secret holds something the packet format could misread: a parameter tag, entity text,
    // the CDATA opener after a leading "]", shell text and multibyte UTF-8.
    const std::vector<std::string> secrets = {
        "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
        "\"double\" and 'single'",
        "<parameter name=\"S3Bucket\">",
        "&amp; &lt; &#x41; &",
        "  blanks   inside and around  ",
        "]ends<![CDATA[x",
        "=\\%s$(id)`id`",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
    };
    for (const std::string& secret : secrets) {
        // Only secrets the wizard would accept are tried.
        ASSERT_TRUE(canStoreValue(secret)) << secret;
        BackupConfig config = objectStore("p/");
        config.s3SecretKey = secret;
        // Both keys carry the secret, so any spill from one value into another would show in the
        // checks below.
        config.s3AccessKey = secret;
        std::vector<std::string> entries;
        std::string error;
        ASSERT_EQ(XMLParser(buildConfPacket(config), entries, error), XML_PARSE_OK)
            << secret << error;
        const RunSettings run = readRunSettings(entries);
        EXPECT_EQ(run.s3SecretKey, secret);
        EXPECT_EQ(run.s3AccessKey, secret);
        // The bucket, prefix and time around the keys must come back unchanged.
        EXPECT_EQ(run.s3Bucket, config.s3Bucket) << secret;
        EXPECT_EQ(run.s3Prefix, config.s3Prefix) << secret;
        EXPECT_EQ(readSchedule(entries).backupTime, config.backupTime) << secret;
    }
}
