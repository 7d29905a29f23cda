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

#include "remotebackup.h"
#include "reporter.h"
#include "retention.h"

namespace {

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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirrorNeedsUpload(c.facts, c.diff), c.send) << c.what;
    }
}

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
    RemoteBackup mirror(&reporter);
    CopyFilter filter;
    filter.dirFilter = {"logs", "cache"};
    filter.fileFilter = {".log", ".tar.gz"};
    mirror.setFilter(filter);
    mirror.setLocalBackupFolderPath(root);
    EXPECT_EQ(mirror.getFoldersFilesList(root), 0);

    std::vector<std::string> files = mirror.fileList;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/site1/error.LOG", "/site1/index.html",
                                               "/site1/readonly.txt", "/site1/sub/b.txt"}));
    EXPECT_EQ(mirror.dirList, (std::vector<std::string>{"/site1", "/site1/sub"}));
    // A link is never sent, whatever it names: it could be anybody's file.
    for (const char* link : {"/site1/dangling", "/site1/link.html", "/site1/sub/up"}) {
        EXPECT_NE(printed.str().find(std::string("Link not sent to the FTP server: ") + link),
                  std::string::npos)
            << link;
    }

    EXPECT_EQ(mirror.getFoldersFilesList(root + "/missing"), 1);
    mirror.resetFilterLists();
    EXPECT_TRUE(mirror.fileList.empty());
}

// The mail store's mirror sends what its local copy keeps: a vpopmail
// domain's mailbox folders, none of the files or dot entries beside them.
TEST_F(WebspaceList, EntriesDirectlyInTheRootAsTheFilterSays) {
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
        RemoteBackup mirror(&reporter);
        CopyFilter filter;
        filter.skipTopDotEntries = c.skipTopDotEntries;
        filter.topFoldersOnly = c.topFoldersOnly;
        mirror.setFilter(filter);
        mirror.setLocalBackupFolderPath(root);
        ASSERT_EQ(mirror.getFoldersFilesList(root), 0);
        std::vector<std::string> files = mirror.fileList;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.skipTopDotEntries << c.topFoldersOnly;
        EXPECT_EQ(mirror.dirList, c.folders) << c.skipTopDotEntries << c.topFoldersOnly;
        // A link left out with the files beside it is not told.
        EXPECT_EQ(printed.str().find("Link not sent") == std::string::npos, c.topFoldersOnly);
    }
}

TEST(RemotePurge, ListingLines) {
    std::vector<std::string> dirs, files, links;
    separateDirAndFiles(
        {"total 12", "-rw-r--r-- 1 u g 5 Mar 1 10:00 OvixBackup-1-3-24.zip",
         "drwxr-xr-x 2 u g 6 Mar 1 10:00 webspace", "lrwxrwxrwx 1 u g 6 Mar 1 10:00 l -> x", ""},
        dirs, files, links);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(dirs.size(), 1u);
    EXPECT_EQ(links.size(), 1u);

    const std::string listing =
        "total 3\r\n"
        "-rw-r--r-- 1 u g 5 Mar 1 10:00 OvixBackup-1-3-24.zip\r\n"
        "drwxr-xr-x 2 u g 6 Mar 1 10:00 OvixBackup-2-3-24.zip\r\n"
        "-rw-r--r-- 1 u g 5 Mar 1 10:00 ..\r\n"
        "-rw-r--r-- 1 u g 5 Mar 4 10:00 notes.txt\n";
    EXPECT_EQ(listedFileNames(listing),
              (std::vector<std::string>{"OvixBackup-1-3-24.zip", "notes.txt"}));
}

TEST(RemotePurge, PlanOverArchives) {
    struct tm day = {};
    day.tm_year = 124;
    day.tm_mon = 2;
    day.tm_mday = 5;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    const time_t now = mktime(&day);
    const std::vector<std::string> names = {"OvixBackup-1-3-24.zip", "ovixbackup-2-3-24.zip",
                                            "OvixBackup-5-3-24.zip", "notes.txt"};
    auto actions = [&](bool failed) {
        std::vector<std::pair<std::string, PurgeAction>> out;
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
    EXPECT_EQ(failed[0].second, PurgeAction::Delete);
}

}  // namespace
