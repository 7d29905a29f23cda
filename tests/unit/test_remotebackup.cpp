// The remote backup's decisions: which files the mirror sends, what it
// finds to send in the webspace, and which remote archives the purge takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ftplisting.h"
#include "mirrorplan.h"
#include "reporter.h"
#include "retention.h"

namespace {

// A file is sent when the server lacks it or reports another size or no time. With equal sizes, it
// is sent only when the local time is at least 60 s past the remote time. The remote time is first
// moved forward by the clock difference in minutes and by the listing's time span.
TEST(MirrorRule, WhenAFileIsSent) {
    const time_t t = 1709994605;
    struct Case {
        const char* what;
        MirrorFacts facts;
        int diff;
        bool send;
    };
    const std::vector<Case> cases = {
        {"missing on the server", {10, t, false, 0, 0}, 0, true},
        {"empty on the server", {10, t, true, 0, t}, 0, true},
        {"no remote time", {10, t, true, 10, 0}, 0, true},
        {"sizes differ, same time", {10, t, true, 11, t}, 0, true},
        {"same size and time", {10, t, true, 10, t}, 0, false},
        {"local 59 s newer", {10, t + 59, true, 10, t}, 0, false},
        {"local 60 s newer", {10, t + 60, true, 10, t}, 0, true},
        {"remote newer", {10, t, true, 10, t + 600}, 0, false},
        // The server's clock 90 minutes behind: its copy looks 90 minutes
        // older than it is.
        {"clock 90 min behind, unchanged", {10, t + 90 * 60, true, 10, t}, 90, false},
        {"clock 90 min behind, changed 30 min later", {10, t + 120 * 60, true, 10, t}, 90, true},
        // A listing that tells only the day: the copy may be from any time
        // of it.
        {"listed by day, written later that day", {10, t + 3600, true, 10, t, 86399}, 0, false},
        {"listed by day, changed the next day", {10, t + 86400 + 60, true, 10, t, 86399}, 0,
         true},
    };
    // For example, with the clock 90 minutes behind and the local time t+7200, the remote copy
    // counts as t+5400. That is 1800 s older, so the file is sent. At local t+5400 the gap is 0
    // and the file stays put.
    for (const Case& c : cases) {
        EXPECT_EQ(mirrorNeedsUpload(c.facts, c.diff), c.send) << c.what;
    }
}

// Each test lists a fresh temporary root. Teardown gives the owner write permission throughout
// before removing the tree, so modes a test sets cannot stop the removal.
class WebspaceList : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovixmirror.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        std::string cmd = "chmod -R u+w '" + root + "' && rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void file(const std::string& rel, mode_t mode = 0644) {
        // The temporary stream closes at the end of the statement, so chmod acts on a finished
        // file. Its result is not checked.
        std::ofstream(root + rel) << "x";
        ::chmod((root + rel).c_str(), mode);
    }
    void folder(const std::string& rel) { ASSERT_EQ(::mkdir((root + rel).c_str(), 0755), 0); }
    std::string root;
};

TEST_F(WebspaceList, TypesFiltersAndLinks) {
    folder("/site1");
    folder("/site1/logs");
    folder("/site1/sub");
    folder("/cache");
    file("/site1/index.html");
    file("/site1/readonly.txt", 0444);  // a file, even though not writable
    file("/site1/old.tar.gz");
    file("/site1/error.log");
    file("/site1/error.LOG");
    file("/site1/logs/a.txt");
    file("/site1/sub/b.txt");
    file("/cache/c.txt");
    ASSERT_EQ(::symlink("index.html", (root + "/site1/link.html").c_str()), 0);
    ASSERT_EQ(::symlink("..", (root + "/site1/sub/up").c_str()), 0);  // a loop if followed
    ASSERT_EQ(::symlink("/nowhere", (root + "/site1/dangling").c_str()), 0);
    file("/site1/bad\nDELE x");

    std::ostringstream printed;
    Reporter reporter(printed);
    CopyFilter filter;
    // Folder filters match a folder's own name at any depth, so site1/logs and the top cache
    // folder are both skipped. File filters match name endings with case mattering: error.log and
    // old.tar.gz are left out, and error.LOG is kept.
    filter.dirFilter = {"logs", "cache"};
    filter.fileFilter = {".log", ".tar.gz"};
    UniqueFd opened;
    LocalTree tree;
    // The file list is sorted before comparing, while the folders are compared in the order given,
    // each parent before its children.
    EXPECT_TRUE(listLocalTree(root, filter, &reporter, opened, tree));

    std::vector<std::string> files = tree.files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/site1/error.LOG", "/site1/index.html",
                                               "/site1/readonly.txt", "/site1/sub/b.txt"}));
    EXPECT_EQ(tree.folders, (std::vector<std::string>{"/site1", "/site1/sub"}));
    // A link is never sent, whatever it names: it could be anybody's file.
    for (const char* link : {"/site1/dangling", "/site1/link.html", "/site1/sub/up"}) {
        EXPECT_NE(printed.str().find(std::string("Link not sent to the FTP server: ") + link),
                  std::string::npos)
            << link;
    }

    // A name that would be a command or a log line of its own is told, as
    // one line.
    EXPECT_NE(printed.str().find("Name not sent to the FTP server: /site1/bad\\x0ADELE x\n"),
              std::string::npos)
        << printed.str();

    LocalTree missing;
    // A root that cannot be opened makes the listing fail, and the reporter says why.
    EXPECT_FALSE(listLocalTree(root + "/missing", filter, &reporter, opened, missing));
    EXPECT_NE(printed.str().find("Cannot Open Stream with " + root + "/missing"), std::string::npos);
}

// The mail store's mirror sends what its local copy keeps: a vpopmail
// domain's mailbox folders, none of the files or dot entries beside them.
TEST_F(WebspaceList, EntriesDirectlyInTheRootAsTheFilterSays) {
    // Directly in the root, skipTopDotEntries drops dot entries but not those deeper down, so
    // alice/.qmail stays. topFoldersOnly also drops the root's plain files, keeping only the
    // mailbox folders. The /etc link shows up in neither list.
    folder("/alice");
    folder("/alice/cur");
    folder("/.hidden");
    file("/alice/cur/1.host:2,S");
    file("/alice/.qmail");
    file("/vpasswd");
    file("/.qmail-default");
    file("/.hidden/x");
    ASSERT_EQ(::symlink("/etc", (root + "/etc").c_str()), 0);
    struct Case {
        bool skipTopDotEntries;
        bool topFoldersOnly;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {false,
         false,
         {"/.hidden/x", "/.qmail-default", "/alice/.qmail", "/alice/cur/1.host:2,S", "/vpasswd"},
         {"/.hidden", "/alice", "/alice/cur"}},
        {true,
         false,
         {"/alice/.qmail", "/alice/cur/1.host:2,S", "/vpasswd"},
         {"/alice", "/alice/cur"}},
        {true, true, {"/alice/.qmail", "/alice/cur/1.host:2,S"}, {"/alice", "/alice/cur"}},
    };
    for (const Case& c : cases) {
        std::ostringstream printed;
        Reporter reporter(printed);
        CopyFilter filter;
        filter.skipTopDotEntries = c.skipTopDotEntries;
        filter.topFoldersOnly = c.topFoldersOnly;
        UniqueFd opened;
        LocalTree tree;
        ASSERT_TRUE(listLocalTree(root, filter, &reporter, opened, tree));
        std::vector<std::string> files = tree.files;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.skipTopDotEntries << c.topFoldersOnly;
        EXPECT_EQ(tree.folders, c.folders) << c.skipTopDotEntries << c.topFoldersOnly;
        // A link left out with the files beside it is not told.
        EXPECT_EQ(printed.str().find("Link not sent") == std::string::npos, c.topFoldersOnly);
    }
}

TEST(ListLine, UnixLongForms) {
    // 2026-12-13 12:00 UTC.
    const time_t now = 1797163200;
    // A line with a year instead of a time of day gets midnight and a span of 86399 s, the rest of
    // that day. A link keeps only the name before " -> ". A line is rejected for an unknown month,
    // a day out of range, a name that is ".." or holds '/', a missing name, or a layout that is
    // not Unix.
    struct Case {
        const char* line;
        bool parsed;
        RemoteEntry::Kind kind;
        const char* name;
        long long size;
        const char* time;  // as YYYYMMDDHHMMSS, UTC
        long span;
    };
    const Case cases[] = {
        {"-rw-r--r--    1 1000     1000         4096 Dec 13 11:58 index.html", true,
         RemoteEntry::Kind::File, "index.html", 4096, "20261213115800", 0},
        {"drwxr-xr-x    2 ftp      ftp          4096 Jan  2  2024 old folder", true,
         RemoteEntry::Kind::Folder, "old folder", 4096, "20240102000000", 86399},
        // No group column (some servers), and a name with a leading blank.
        {"-rw-r--r-- 1 owner 12 Mar  1 10:00  spaced", true, RemoteEntry::Kind::File, " spaced",
         12, "20260301100000", 0},
        // A time of day more than a day ahead is last year's.
        {"-rw-r--r-- 1 u g 5 Dec 31 23:59 late.txt", true, RemoteEntry::Kind::File, "late.txt", 5,
         "20251231235900", 0},
        {"lrwxrwxrwx 1 u g 6 Mar  1 10:00 link -> target", true, RemoteEntry::Kind::Other, "link",
         6, "20260301100000", 0},
        // A name holding something like a date is still the name.
        {"-rw-r--r-- 1 u g 7 Mar  1 10:00 Jan 1 2020 x", true, RemoteEntry::Kind::File,
         "Jan 1 2020 x", 7, "20260301100000", 0},
        {"total 12", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"-rw-r--r-- 1 u g 7 Foo  1 10:00 x", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"-rw-r--r-- 1 u g 7 Mar 41 10:00 x", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"-rw-r--r-- 1 u g 7 Mar  1 10:00 ..", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"-rw-r--r-- 1 u g 7 Mar  1 10:00 a/b", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"-rw-r--r-- 1 u g 7 Mar  1 10:00", false, RemoteEntry::Kind::Other, "", 0, "", 0},
        {"03-01-26  10:00AM       <DIR>          dos", false, RemoteEntry::Kind::Other, "", 0, "",
         0},
    };
    for (const Case& c : cases) {
        RemoteEntry entry;
        // ASSERT stops at the first line whose parse result is wrong, because the field checks
        // below would mean nothing for it.
        ASSERT_EQ(parseListLine(c.line, now, entry), c.parsed) << c.line;
        if (!c.parsed) {
            continue;
        }
        time_t expected = 0;
        // The expected time goes through parseFtpTime, so both sides use the same conversion to
        // UTC.
        ASSERT_TRUE(parseFtpTime(c.time, expected)) << c.line;
        EXPECT_EQ(entry.kind, c.kind) << c.line;
        EXPECT_EQ(entry.name, c.name) << c.line;
        EXPECT_EQ(entry.size, c.size) << c.line;
        EXPECT_EQ(entry.time, expected) << c.line;
        EXPECT_EQ(entry.timeSpan, c.span) << c.line;
    }
}

TEST(RemotePurge, ListingLines) {
    std::vector<std::string> dirs, files, links;
    // Each listing line is sorted by the kind of entry it names. The total line and the empty line
    // go nowhere.
    separateDirAndFiles(
        {"total 12", "-rw-r--r-- 1 u g 5 Mar 1 10:00 OvixBackup-1-3-24.zip",
         "drwxr-xr-x 2 u g 6 Mar 1 10:00 webspace", "lrwxrwxrwx 1 u g 6 Mar 1 10:00 l -> x", ""},
        dirs, files, links);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(dirs.size(), 1u);
    EXPECT_EQ(links.size(), 1u);

    // Only plain files are named. The folder with an archive-like name and the ".." entry are
    // dropped, and both CRLF and bare LF line ends are read.
    const std::string listing =
        "total 3\r\n"
        "-rw-r--r-- 1 u g 5 Mar 1 10:00 OvixBackup-1-3-24.zip\r\n"
        "drwxr-xr-x 2 u g 6 Mar 1 10:00 OvixBackup-2-3-24.zip\r\n"
        "-rw-r--r-- 1 u g 5 Mar 1 10:00 ..\r\n"
        "-rw-r--r-- 1 u g 5 Mar 4 10:00 notes.txt\n";
    EXPECT_EQ(listedFileNames(listing),
              (std::vector<std::string>{"OvixBackup-1-3-24.zip", "notes.txt"}));
}

// tm_year counts from 1900 and tm_mon from 0. tm_isdst -1 lets mktime work out daylight saving for
// the local date.
TEST(RemotePurge, PlanOverArchives) {
    struct tm day = {};
    day.tm_year = 124;
    day.tm_mon = 2;
    day.tm_mday = 5;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    const time_t now = mktime(&day);
    // Archive names match without regard to case. notes.txt is not an archive and gets no step at
    // all.
    const std::vector<std::string> names = {"OvixBackup-1-3-24.zip", "ovixbackup-2-3-24.zip",
                                            "OvixBackup-5-3-24.zip", "notes.txt"};
    auto actions = [&](bool failed) {
        std::vector<std::pair<std::string, PurgeAction>> out;
        // With three days kept, the two archives older than the cutoff are deleted and the newest
        // is kept.
        for (const PurgeStep& s : planPurge(names, now, 3 * kSecondsPerDay, failed)) {
            out.emplace_back(s.name, s.action);
        }
        return out;
    };
    const auto ok = actions(false);
    EXPECT_EQ(ok, (std::vector<std::pair<std::string, PurgeAction>>{
                      {"OvixBackup-1-3-24.zip", PurgeAction::Delete},
                      {"ovixbackup-2-3-24.zip", PurgeAction::Delete},
                      {"OvixBackup-5-3-24.zip", PurgeAction::Keep}}));
    // A failed run (or an unconfirmed upload) keeps the newest archive
    // before today.
    const auto failed = actions(true);
    EXPECT_EQ(failed[1].second, PurgeAction::KeepAfterFailure);
    // Only one archive is held back after a failure, so the oldest is still deleted.
    EXPECT_EQ(failed[0].second, PurgeAction::Delete);
}

}  // namespace
