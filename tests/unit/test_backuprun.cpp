/*
 * Unit tests for the run's plain helpers, each fed values built in the test. They cover reading
 * the run settings from "Name=value" entries and choosing the target from them, and reading dated
 * set names, their ages and the purge plan that keeps, deletes or leaves each one. They also cover
 * which file names a set may hold, which configuration copy a restore takes or reads, and the last
 * log line of a failed run. Only ConfCopyReadTest touches the disk, through a temporary folder
 * from TempFolderTest and helpers that add folders and symbolic links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "BackupManager.h"
#include "backupset.h"
#include "retention.h"
#include "runsettings.h"
#include "tempfolder.h"

using Strings = std::vector<std::string>;

// With only the action entry, every setting keeps its default: the webspace on, the default
// location, a local target, no purge age and no file filter.
TEST(RunSettings, DefaultsWhenNothingIsSet) {
    RunSettings s = readRunSettings({"Action=BackupOvix"});
    EXPECT_EQ(s.backupWebserver, "");
    EXPECT_TRUE(s.backupWebspace);
    EXPECT_EQ(s.location(), "/usr/local/OvixBackup");
    EXPECT_FALSE(s.isRemote());
    EXPECT_EQ(s.purgeTime, 0);
    EXPECT_TRUE(s.fileFilter.empty());
}

// Names are matched regardless of case while values stay as written; a repeated FileToFilter adds
// to the list, a repeated BackupType replaces the earlier one, and an entry without "=" or with an
// unknown name is ignored. A value is split at its first "=" only, so "a=b" stays whole, and "03"
// reads as 3.
TEST(RunSettings, ReadsEveryNameIgnoringCase) {
    RunSettings s = readRunSettings({
        "Action=ignored",
        "BackupWebserver=yes",
        "backupwebspace=YES",
        "DirToFilter=/tmp",
        "FileToFilter=.log",
        "FILETOFILTER=.tmp",
        "BackupMailServer=Yes",
        "BackupDNSServer=yes",
        "BackupDatabaseServer=no",
        "BackupType=remote",
        "BackupLocation=/backup//",
        "FTPServer=192.0.2.1",
        "FTPPort=2121",
        "FTPUserName=user",
        "FTPPassword=a=b",
        "PurgeTime=03",
        "BackupType=local",  // a later entry wins
        "NoEquals",
        "Unknown=x",
    });
    EXPECT_EQ(s.backupWebserver, "yes");
    EXPECT_TRUE(s.backupWebspace);
    EXPECT_EQ(s.dirFilter, Strings{"/tmp"});
    EXPECT_EQ(s.fileFilter, (Strings{".log", ".tmp"}));
    EXPECT_EQ(s.backupMailServer, "Yes");  // the flag itself is compared exactly later
    EXPECT_EQ(s.backupType, "local");
    // "/backup//" loses one slash to become "/backup/"; "/backup" below has none to lose.
    EXPECT_EQ(s.location(), "/backup/");  // only one trailing "/" goes
    EXPECT_EQ(s.ftpPassword, "a=b");
    EXPECT_EQ(s.purgeTime, 3);
    EXPECT_FALSE(readRunSettings({"", "BackupWebspace=no"}).backupWebspace);
    EXPECT_EQ(readRunSettings({"", "BackupLocation=/backup"}).location(), "/backup");
    EXPECT_TRUE(readRunSettings({"", "BackupType=remote"}).isRemote());
    // Only the exact value "remote" makes a run remote.
    EXPECT_FALSE(readRunSettings({"", "BackupType=Remote"}).isRemote());
}

// Names are matched regardless of case, but values must match exactly: "remote" is FTP, "s3" the
// object store, and anything else, "S3" and "ftp" included, the local location. The last
// BackupType wins, and isObjectStore holds exactly for S3.
TEST(RunSettings, TargetFromTheBackupType) {
    struct Case {
        std::vector<std::string> entries;
        BackupTarget target;
        const char* name;  // as the run's record names it
        bool remote;
    };
    const std::vector<Case> cases = {
        {{""}, BackupTarget::Local, "local", false},
        {{"", "BackupType=local"}, BackupTarget::Local, "local", false},
        {{"", "BackupType=remote"}, BackupTarget::Ftp, "ftp", true},
        {{"", "BackupType=s3"}, BackupTarget::S3, "s3", true},
        {{"", "backuptype=s3"}, BackupTarget::S3, "s3", true},
        // Values are compared exactly: anything else is the local location.
        {{"", "BackupType=S3"}, BackupTarget::Local, "local", false},
        {{"", "BackupType=ftp"}, BackupTarget::Local, "local", false},
        {{"", "BackupType=s3", "BackupType=remote"}, BackupTarget::Ftp, "ftp", true},
    };
    for (const Case& c : cases) {
        const RunSettings s = readRunSettings(c.entries);
        const std::string what = ::testing::PrintToString(c.entries);
        EXPECT_EQ(s.target(), c.target) << what;
        EXPECT_STREQ(targetName(s.target()), c.name) << what;
        EXPECT_EQ(s.isRemote(), c.remote) << what;
        EXPECT_EQ(s.isObjectStore(), c.target == BackupTarget::S3) << what;
    }
}

// A secret key keeps its "=", blank and angle brackets. A missing region and prefix give us-east-1
// and an empty prefix, and the location stays the default.
TEST(RunSettings, ReadsTheObjectStore) {
    RunSettings s = readRunSettings({
        "Action=BackupOvix",
        "BackupType=s3",
        "S3Endpoint=https://s3.example.com",
        "s3region=eu-west-1",
        "S3BUCKET=ovix-backups",
        "S3Prefix=host1/",
        "S3AccessKey=AKIAEXAMPLE",
        "S3SecretKey=a=b <c>",
    });
    EXPECT_EQ(s.s3Endpoint, "https://s3.example.com");
    EXPECT_EQ(s.s3Region, "eu-west-1");
    EXPECT_EQ(s.s3Bucket, "ovix-backups");
    EXPECT_EQ(s.s3Prefix, "host1/");
    EXPECT_EQ(s.s3AccessKey, "AKIAEXAMPLE");
    EXPECT_EQ(s.s3SecretKey, "a=b <c>");
    // A file without region or prefix: the default region, no prefix.
    s = readRunSettings({"", "BackupType=s3", "S3Bucket=ovix-backups"});
    EXPECT_EQ(s.s3Region, "us-east-1");
    EXPECT_EQ(s.s3Prefix, "");
    EXPECT_EQ(s.location(), "/usr/local/OvixBackup");  // where the set is staged
}

// A set name is the prefix in any case, then day 1 to 31, month 1 to 12 and a two-digit year, with
// at most two digits for day and month, then optionally ".zip" in any case and ".part" only after
// ".zip". Anything else after the year, a blank included, makes it no set.
TEST(Retention, OnlyDatedSetNamesAreBackupSets) {
    struct Case {
        std::string name;
        bool isSet;
    };
    const std::vector<Case> cases = {
        {"OvixBackup-1-3-24", true},
        {"ovixbackup-2-3-24", true},
        {"OVIXBACKUP-31-12-99", true},
        {"OvixBackup-1-3-24.zip", true},
        {"OvixBackup-01-03-24", true},
        {"OvixBackup-1-3-24.ZIP", true},
        {"OvixBackup-1-3-24.zip.part", true},
        {"OvixBackup-1-3-24.part", false},
        {"OvixBackup-1-3-24.zip.part.part", false},
        {"OvixBackup", false},
        {"OvixBackup-", false},
        {"OvixBackup-1-3", false},
        {"OvixBackup-a-3-24", false},
        {"OvixBackup-1-3-2024", false},
        {"OvixBackup-1-3-4", false},
        {"OvixBackup-0-3-24", false},
        {"OvixBackup-1-13-24", false},
        {"OvixBackup-32-1-24", false},
        {"OvixBackup-1-3-24.tar", false},
        {"OvixBackup-1-3-24 ", false},
        {"OvixBackup-1-3-24x", false},
        {"OvixBackup-latest", false},
        {"OvixBackup-1--3-24", false},
        {"webspace", false},
        {"OvixBackup-001-3-24", false},
        {"xOvixBackup-1-3-24", false},
        {"OvixBackup-1-3-24/../x", false},
    };
    for (const auto& c : cases) {
        int day = 0;
        int month = 0;
        int year = 0;
        EXPECT_EQ(parseBackupSetName(c.name, day, month, year), c.isSet) << c.name;
    }
    int day = 0;
    int month = 0;
    int year = 0;
    // The two-digit year 24 comes back as 2024.
    ASSERT_TRUE(parseBackupSetName("ovixbackup-2-3-24.zip", day, month, year));
    EXPECT_EQ(day, 2);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(year, 2024);
}

TEST(Retention, AgeInWholeDaysFromTheSetName) {
    // 5 March 2024, 10:30 local time.
    struct tm t = {};
    // mktime reads tm_year as years since 1900 and tm_mon from 0, and tm_isdst -1 lets it settle
    // daylight saving itself.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 30;
    t.tm_isdst = -1;
    const time_t now = mktime(&t);
    const long day = kSecondsPerDay;
    struct Case {
        std::string name;
        long days;
    };
    const std::vector<Case> cases = {
        {"OvixBackup-5-3-24", 0},   {"OvixBackup-4-3-24", 1},  {"ovixbackup-2-3-24", 3},
        {"OvixBackup-1-3-24", 4},   {"OvixBackup-28-2-24", 6}, {"OvixBackup-6-3-24", -1},
        {"OvixBackup-5-3-23", 366},
    };
    // The age comes back in seconds, a whole number of days from the set's date to now: the same
    // day gives 0 although now is half past ten, a date one day ahead gives minus one day, and the
    // date a year back gives 366 days because a leap day lies between.
    for (const auto& c : cases) {
        long age = 12345;
        ASSERT_TRUE(backupSetAge(c.name, now, age)) << c.name;
        // A daylight saving change between the two dates moves it by an hour.
        EXPECT_NEAR(static_cast<double>(age), static_cast<double>(c.days * day), 3600) << c.name;
    }
    long age = 12345;
    // A name that is no set returns false and leaves age as it was.
    EXPECT_FALSE(backupSetAge("OvixBackup-x", now, age));
    EXPECT_EQ(age, 12345);
}

// A name is refused when empty, "." or "..", when it has a slash, or when it has a control
// character such as a line feed, tab or DEL; blanks, shell characters, leading dashes and
// non-ASCII text pass.
TEST(BackupSet, SafeFileNames) {
    for (const char* ok : {"shop", "my-db", "-dash", ".hidden", "a b", "$(id)", "日本"}) {
        EXPECT_TRUE(isSafeSetFileName(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "a/b", "/etc", "new\nline", "tab\t", "del\x7f"}) {
        EXPECT_FALSE(isSafeSetFileName(bad)) << bad;
    }
}

// The copy takes the configuration file's base name unless the folder owns that name, and then
// gets none: ConfFileName and awstats for web, and ConfFileName, IPBasedDomains and IPLessDomains
// for the name server. An empty base name, "..", or a line feed also gives none, while
// IPLessDomains stays a valid name for the web folder.
TEST(BackupSet, ConfCopyKeepsTheBaseNameUnlessTheFolderOwnsIt) {
    struct Case {
        const ConfCopyFolder& folder;
        std::string confFile;
        std::string name;
    };
    const Case cases[] = {
        {kWebConfCopy, "/etc/apache2/apache2.conf", "apache2.conf"},
        {kWebConfCopy, "/etc/httpd/conf/httpd.conf", "httpd.conf"},
        {kWebConfCopy, "/srv/conf/ConfFileName", ""},  // the record of the name
        {kWebConfCopy, "/srv/conf/awstats", ""},
        {kWebConfCopy, "/srv/conf/IPLessDomains", "IPLessDomains"},  // the other folder's
        {kDnsConfCopy, "/etc/bind/named.conf.local", "named.conf.local"},
        {kDnsConfCopy, "/etc/named.conf", "named.conf"},
        {kDnsConfCopy, "/srv/conf/IPBasedDomains", ""},
        {kDnsConfCopy, "/srv/conf/IPLessDomains", ""},
        {kDnsConfCopy, "/srv/conf/ConfFileName", ""},
        {kDnsConfCopy, "/srv/conf/WebDomains", "WebDomains"},
        {kDnsConfCopy, "/etc/bind/", ""},
        {kDnsConfCopy, "/etc/..", ""},
        {kDnsConfCopy, "/etc/bad\nname", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(confCopyName(c.folder, c.confFile), c.name)
            << c.folder.folder << " " << c.confFile;
    }
}

// A fixed name in the set wins first, httpd.conf for web and named.conf for the name server, even
// over the record and even as a link. Otherwise a record naming one safe file the folder does not
// own is taken, present or not; any other record yields nothing. A set without a record gives its
// one regular file besides the folder's own and writers' ".tmp" leftovers, or nothing if there are
// none or several.
TEST(BackupSet, WhichFileTheRestoreTakesForTheConfCopy) {
    const std::vector<SetEntry> webOwn = {
        {"WebDomains", true}, {"awstats", false}, {"webspacepath", true}};
    const auto with = [](std::vector<SetEntry> entries, const std::vector<SetEntry>& more) {
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    const SetEntry record = {"ConfFileName", true};
    struct Case {
        const char* what;
        const ConfCopyFolder& folder;
        std::vector<SetEntry> entries;
        std::optional<std::string> recorded;
        std::string chosen;
    };
    const Case cases[] = {
        {"the fixed name first", kWebConfCopy,
         with(webOwn, {{"apache2.conf", true}, {"httpd.conf", true}, record}), "apache2.conf",
         "httpd.conf"},
        {"the fixed name even as a link (not read then)", kWebConfCopy,
         with(webOwn, {{"httpd.conf", false}, {"other.conf", true}}), std::nullopt, "httpd.conf"},
        {"the recorded name", kWebConfCopy, with(webOwn, {{"apache2.conf", true}, record}),
         "apache2.conf", "apache2.conf"},
        {"the recorded name, missing (not read then)", kWebConfCopy, with(webOwn, {record}),
         "apache2.conf", "apache2.conf"},
        {"a recorded path", kWebConfCopy, with(webOwn, {{"shadow", true}, record}),
         "../../etc/shadow", ""},
        {"an empty record", kWebConfCopy, with(webOwn, {{"apache2.conf", true}, record}), "", ""},
        {"a record of two lines", kWebConfCopy, with(webOwn, {{"a", true}, record}), "a\nb", ""},
        {"a record naming the set's own file", kWebConfCopy,
         with(webOwn, {{"apache2.conf", true}, record}), "WebDomains", ""},
        {"before the record: the only other file", kWebConfCopy,
         with(webOwn, {{"apache2.conf", true}}), std::nullopt, "apache2.conf"},
        {"before the record: what killed writers left is no copy", kWebConfCopy,
         with(webOwn, {{"apache2.conf", true},
                       {"apache2.conf.tmpAb12Cd", true},
                       {"WebDomains.tmpXy34Zw", true}}),
         std::nullopt, "apache2.conf"},
        {"before the record: two files", kWebConfCopy,
         with(webOwn, {{"apache2.conf", true}, {"ports.conf", true}}), std::nullopt, ""},
        {"before the record: a link is no file", kWebConfCopy,
         with(webOwn, {{"apache2.conf", false}}), std::nullopt, ""},
        {"before the record: nothing", kWebConfCopy, webOwn, std::nullopt, ""},
        {"the name server's, before the record",
         kDnsConfCopy,
         {{"IPBasedDomains", true}, {"IPLessDomains", true}, {"named.conf.local", true}},
         std::nullopt,
         "named.conf.local"},
        {"the name server's fixed name",
         kDnsConfCopy,
         {{"IPLessDomains", true}, {"named.conf", true}, {"zones.conf", true}, record},
         "zones.conf",
         "named.conf"},
    };
    for (const Case& c : cases) {
        // A null pointer stands for a set without a record; otherwise the record's content is
        // passed.
        EXPECT_EQ(chooseConfCopy(c.folder, c.entries, c.recorded ? &*c.recorded : nullptr),
                  c.chosen)
            << c.what;
    }
}

// Adds folder and symbolic-link helpers to TempFolderTest's path and write; a failed symlink is a
// fatal failure labelled with the relative path.
class ConfCopyReadTest : public TempFolderTest {
protected:
    void makeFolder(const std::string& relative) {
        Command("mkdir").args({"-p", "--", path(relative)}).run();
    }
    void link(const std::string& target, const std::string& relative) {
        ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
    }
};

// readConfCopy reads the lines of the file chooseConfCopy would take and returns 0 or an errno
// value: ELOOP when the record or the chosen copy is a link, EINVAL for a record naming a path,
// ENOENT when a set without a record has only a link. found gets the path looked at, or the bare
// folder when nothing was chosen; lines keeps empty lines and a last line without a line feed, and
// is emptied on every error.
TEST_F(ConfCopyReadTest, ReadWithoutFollowingALink) {
    makeFolder("set/web/domains");
    write("set/web/domains/WebDomains", "site.test\n");
    write("outside.conf", "Include /etc/shadow\n");
    const std::string domains = path("set/web/domains");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int error;
        std::string path;  // relative to the set's web/domains folder
        Strings lines;
    };
    const Case cases[] = {
        {"a recorded copy",
         [&] {
             write("set/web/domains/ConfFileName", "apache2.conf\n");
             write("set/web/domains/apache2.conf", "User www-data\n\n<VirtualHost *:80>");
         },
         0,
         "/apache2.conf",
         {"User www-data", "", "<VirtualHost *:80>"}},
        {"a recorded copy that is a link",
         [&] {
             write("set/web/domains/ConfFileName", "apache2.conf\n");
             link(path("outside.conf"), "set/web/domains/apache2.conf");
         },
         ELOOP,
         "/apache2.conf",
         {}},
        {"a record that is a link",
         [&] {
             link(path("outside.conf"), "set/web/domains/ConfFileName");
             write("set/web/domains/apache2.conf", "User www-data\n");
         },
         ELOOP,
         "/ConfFileName",
         {}},
        {"a record naming a path",
         [&] { write("set/web/domains/ConfFileName", "../../../outside.conf\n"); },
         EINVAL,
         "",
         {}},
        {"a set made before the record",
         [&] { write("set/web/domains/apache2.conf", "User apache\n"); },
         0,
         "/apache2.conf",
         {"User apache"}},
        {"a set made before the record, its copy a link",
         [&] { link(path("outside.conf"), "set/web/domains/apache2.conf"); },
         ENOENT,
         "",
         {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a folder without either file, so one case's record or link cannot
        // leak into the next.
        for (const char* name : {"ConfFileName", "apache2.conf"}) {
            unlink((domains + "/" + name).c_str());
        }
        c.arrange();
        // Both outputs start as "untouched", so the checks show that every case sets them, errors
        // included.
        std::string found = "untouched";
        Strings lines = {"untouched"};
        EXPECT_EQ(readConfCopy(path("set"), kWebConfCopy, found, lines), c.error) << c.what;
        EXPECT_EQ(found, domains + c.path) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
    // A folder that is a link is not read.
    makeFolder("elsewhere/dns/domains");
    write("elsewhere/dns/domains/named.conf", "options {};\n");
    makeFolder("linked/dns");
    link(path("elsewhere/dns/domains"), "linked/dns/domains");
    std::string found;
    Strings lines;
    // A link in place of the domains folder must be refused; either ELOOP or ENOTDIR is accepted,
    // and nothing is read.
    const int error = readConfCopy(path("linked"), kDnsConfCopy, found, lines);
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
    EXPECT_TRUE(lines.empty());
}

// Each name that is a set gets one step; "webspace" and "notes.txt" get none, and
// "OvixBackup-latest" is kept. A set goes once its age reaches the purge age: with three days,
// today's set and the one-day set stay and the four- and eight-day sets go, archive included,
// while a date after today is left alone.
TEST(Retention, PurgePlan) {
    const time_t now = 1733745600;  // 9 December 2024, noon UTC
    const long threeDays = 3 * kSecondsPerDay;
    const Strings names = {"OvixBackup-9-12-24",     "OvixBackup-8-12-24", "OvixBackup-5-12-24",
                           "OvixBackup-5-12-24.zip", "OvixBackup-1-12-24", "ovixbackup-12-12-24",
                           "OvixBackup-latest",      "webspace",           "notes.txt"};
    auto actions = [&](long age, bool failed) {
        std::vector<std::pair<std::string, PurgeAction>> got;
        for (const PurgeStep& step : planPurge(names, now, age, failed)) {
            got.emplace_back(step.name, step.action);
        }
        return got;
    };
    using A = PurgeAction;
    // A good run deletes what is old enough; a date after today stays.
    EXPECT_EQ(actions(threeDays, false), (std::vector<std::pair<std::string, PurgeAction>>{
                                             {"OvixBackup-9-12-24", A::Keep},
                                             {"OvixBackup-8-12-24", A::Keep},
                                             {"OvixBackup-5-12-24", A::Delete},
                                             {"OvixBackup-5-12-24.zip", A::Delete},
                                             {"OvixBackup-1-12-24", A::Delete},
                                             {"ovixbackup-12-12-24", A::LeaveFuture},
                                             {"OvixBackup-latest", A::Keep}}));
    // A failed run deletes nothing that would leave no set before today: the
    // newest one stays, set and archive alike. Here yesterday's is young
    // enough to stay anyway.
    auto failed = actions(threeDays, true);
    // After a failed run the four-day set still goes, since the newer one-day set stays by age
    // anyway.
    EXPECT_EQ(failed[2].second, A::Delete);
    Strings withoutYesterday = names;
    withoutYesterday.erase(withoutYesterday.begin() + 1);
    // Without the one-day set, the four-day set and its archive are the newest before today and
    // both become KeepAfterFailure; the eight-day set still goes.
    std::vector<PurgeStep> steps = planPurge(withoutYesterday, now, threeDays, true);
    EXPECT_EQ(steps[1].action, A::KeepAfterFailure);
    EXPECT_EQ(steps[2].action, A::KeepAfterFailure);
    EXPECT_EQ(steps[3].action, A::Delete);
    // With a purge age of one day yesterday's set is the one kept.
    failed = actions(kSecondsPerDay, true);
    EXPECT_EQ(failed[1].second, A::KeepAfterFailure);
    EXPECT_EQ(failed[2].second, A::Delete);
    EXPECT_EQ(failed[0].second, A::Keep);  // today's set is never old enough
}

TEST(Retention, OnlyArchivesRenamedAfterACompleteRunAreComplete) {
    // An archive counts as complete only without ".part", whatever the case of its extensions; a
    // bare set name counts too.
    for (const char* yes :
         {"OvixBackup-1-3-24.zip", "OvixBackup-1-3-24", "ovixbackup-1-3-24.ZIP"}) {
        EXPECT_TRUE(isCompleteArchiveName(yes)) << yes;
    }
    for (const char* no : {"OvixBackup-1-3-24.zip.part", "OvixBackup-1-3-24.ZIP.PART", "notes.txt",
                           "OvixBackup-1-3-24.part"}) {
        EXPECT_FALSE(isCompleteArchiveName(no)) << no;
    }
    // Remotely: a failed run keeps the newest archive of a complete run; a
    // partial one goes by its age like any other.
    const time_t now = 1733745600;  // 9 December 2024
    const Strings names = {"OvixBackup-8-12-24.zip.part", "OvixBackup-5-12-24.zip",
                           "OvixBackup-1-12-24.zip"};
    std::vector<PurgeAction> got;
    // The one-day partial archive is old enough at a one-day purge age and, not being complete,
    // goes; the four-day archive is the newest complete one and stays; the eight-day archive goes.
    for (const PurgeStep& step :
         planPurge(names, now, kSecondsPerDay, true, isCompleteArchiveName)) {
        got.push_back(step.action);
    }
    EXPECT_EQ(got, (std::vector<PurgeAction>{PurgeAction::Delete, PurgeAction::KeepAfterFailure,
                                             PurgeAction::Delete}));
}

TEST(Retention, AfterAFailedRunTheNewestCompleteSetStays) {
    const time_t now = 1733745600;  // 9 December 2024, noon UTC
    const Strings names = {"OvixBackup-9-12-24", "OvixBackup-8-12-24", "OvixBackup-5-12-24",
                           "OvixBackup-1-12-24"};
    using A = PurgeAction;
    // With a completeness test, a failed run keeps the newest complete set dated before today,
    // whatever is newer; when no set counts as complete it keeps the newest one before today. A
    // good run ignores completeness.
    auto actions = [&](bool failed, const Strings& complete) {
        std::vector<A> got;
        auto isComplete = [&](const std::string& name) {
            return std::find(complete.begin(), complete.end(), name) != complete.end();
        };
        for (const PurgeStep& step : planPurge(names, now, kSecondsPerDay, failed, isComplete)) {
            got.push_back(step.action);
        }
        return got;
    };
    // Yesterday's run was killed: the set before it is the one to keep.
    EXPECT_EQ(actions(true, {"OvixBackup-5-12-24", "OvixBackup-1-12-24"}),
              (std::vector<A>{A::Keep, A::Delete, A::KeepAfterFailure, A::Delete}));
    // Today's own set does not count, complete or not.
    EXPECT_EQ(actions(true, {"OvixBackup-9-12-24", "OvixBackup-1-12-24"}),
              (std::vector<A>{A::Keep, A::Delete, A::Delete, A::KeepAfterFailure}));
    // Sets made before sets were marked: the newest stays, as it always did.
    EXPECT_EQ(actions(true, {}),
              (std::vector<A>{A::Keep, A::KeepAfterFailure, A::Delete, A::Delete}));
    // A good run deletes by age alone.
    EXPECT_EQ(actions(false, {"OvixBackup-5-12-24"}),
              (std::vector<A>{A::Keep, A::Delete, A::Delete, A::Delete}));
}

// The line lists the failed parts in a fixed order, roles, manifest, then upload, joined by ", "
// after "Backup run failed: "; with no part failed it is empty, which is exactly when any() is
// false.
TEST(RunFailures, LastLineNamesEveryPartThatFailed) {
    struct Case {
        bool roles, manifest, upload;
        std::string line;
    };
    const Case cases[] = {
        {false, false, false, ""},  // a good run logs no such line
        {true, false, false, "Backup run failed: a role failed"},
        {false, true, false, "Backup run failed: manifest.sha256 not written"},
        {false, false, true, "Backup run failed: set upload not confirmed"},
        {true, false, true, "Backup run failed: a role failed, set upload not confirmed"},
        {false, true, true,
         "Backup run failed: manifest.sha256 not written, set upload not confirmed"},
    };
    for (const Case& c : cases) {
        RunFailures failures;
        failures.roles = c.roles;
        failures.manifest = c.manifest;
        failures.upload = c.upload;
        EXPECT_EQ(failures.any(), !c.line.empty()) << c.line;
        EXPECT_EQ(runFailureLine(failures), c.line);
    }
}
