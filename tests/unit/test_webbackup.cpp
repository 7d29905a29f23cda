// The web role's pieces alone: the copy filters, the name of the
// configuration file's copy, the refreshed folder copy on a temporary tree,
// and the FTP account records with a stand-in account lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "backupftpaccount.h"
#include "backupwebserver.h"
#include "command.h"
#include "fileops.h"
#include "foldercopy.h"
#include "safetree.h"
#include "sysutil.h"

namespace {

// Creates a uniquely named folder under the given base with mkdtemp, and removes the whole tree
// when destroyed. If creation fails, path() stays empty, which the fixtures assert on before using
// it.
class TempDir {
public:
    explicit TempDir(const char* base) {
        std::string pattern = std::string(base) + "/ovixwebbackup-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable
        // buffer.
        if (mkdtemp(&pattern[0]) != nullptr) {
            dir_ = pattern;
        }
    }
    ~TempDir() {
        // rm runs only for a folder that was actually created.
        if (!dir_.empty()) {
            // "--" stops rm from reading a path that starts with '-' as an option.
            Command("rm").args({"-rf", "--", dir_}).deadline(kRemoveDeadlineMs).run();
        }
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// Reads a file as raw bytes. A file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Folder filters match whole names only, so "cgi-bin2" and "my-cache" pass. File filters match
// endings and are case-sensitive: ".log" itself is filtered, but "error.log.1" and "ACCESS.LOG"
// are not. The empty ending in the list does not filter every name, since "log" passes.
TEST(CopyFilterTest, FolderNamesAtAnyDepthAndFileEndings) {
    CopyFilter filter;
    filter.dirFilter = {"cgi-bin", "cache"};
    filter.fileFilter = {".log", "", ".tar.gz"};
    struct Case {
        const char* name;
        bool folder;  // filtered as a folder
        bool file;    // filtered as a file
    };
    const Case cases[] = {
        {"cgi-bin", true, false},      {"cache", true, false},       {"cgi-bin2", false, false},
        {"my-cache", false, false},    {"access.log", false, true},  {".log", false, true},
        {"error.log.1", false, false}, {"site.tar.gz", false, true}, {"site.gz", false, false},
        {"log", false, false},         {"ACCESS.LOG", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter.folderFiltered(c.name), c.folder) << c.name;
        EXPECT_EQ(filter.fileFiltered(c.name), c.file) << c.name;
    }
    EXPECT_FALSE(CopyFilter().fileFiltered("anything"));  // no entry, nothing left out
}

// webConfCopyName yields the base name of the path. It yields empty for an empty path, a path
// ending in '/', "..", a name with a newline, or one of the names WebDomains, webspacepath,
// awstats and ConfFileName.
TEST(WebConfCopyNameTest, BaseNameUnlessItCannotBeAFileOfTheSet) {
    const std::map<std::string, std::string> cases = {
        {"/etc/httpd/conf/httpd.conf", "httpd.conf"},
        {"/etc/apache2/apache2.conf", "apache2.conf"},
        {"httpd.conf", "httpd.conf"},
        {"", ""},
        {"/etc/apache2/", ""},
        {"/etc/..", ""},
        {"/srv/conf/WebDomains", ""},  // would be overwritten by the domain list
        {"/srv/conf/webspacepath", ""},
        {"/srv/conf/awstats", ""},
        {"/srv/conf/ConfFileName", ""},  // the record of the copy's name
        {"/srv/conf/bad\nname", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(webConfCopyName(path), name) << path;
    }
}

// Each test gets src, copy and outside folders in a fresh temporary tree. outside holds one file,
// "secret". Tests check that file's content and the folder's listing after a run to prove that
// nothing was written through a link.
class FolderCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        source_ = tmp_.path() + "/src";
        copy_ = tmp_.path() + "/copy";
        outside_ = tmp_.path() + "/outside";
        for (const std::string& folder : {source_, copy_, outside_}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        write(outside_ + "/secret", "outside");
    }

    // Creates any missing parent folders with mkdir -p, then writes the content, replacing what
    // was there.
    static void write(const std::string& path, const std::string& content) {
        // Every path passed here contains a '/', so the folder is everything before the last one.
        std::string folder = path.substr(0, path.rfind('/'));
        Command("mkdir").args({"-p", "--", folder}).deadline(kQuickToolDeadlineMs).run();
        std::ofstream(path, std::ios::binary) << content;
    }
    static void setTime(const std::string& path, time_t seconds) {
        // Sets both the access and the modification time. AT_SYMLINK_NOFOLLOW stamps a link itself
        // rather than its target.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // Refreshes the copy; problems are collected as "<kind> <path>".
    int refresh(const CopyFilter& filter = CopyFilter(),
                const CopyProblemHandler& extra = nullptr) {
        // The copy is passed to refreshFolderCopy as an open folder descriptor. UniqueFd closes it
        // when refresh returns.
        UniqueFd copy(open(copy_.c_str(), O_RDONLY | O_DIRECTORY));
        // Stats and problems are reset on each call, so checks after a refresh see that run only.
        stats_ = CopyStats();
        problems_.clear();
        return refreshFolderCopy(
            source_, copy.get(), filter, stats_,
            [&](CopyProblem problem, const std::string& path, int error) {
                // A problem kind's text is picked by the enumerator's integer value, so this array
                // must follow the enumeration's order.
                const char* kinds[] = {"vanished", "failed", "special"};
                problems_.push_back(kinds[static_cast<int>(problem)] + (" " + path));
                // The extra handler lets a test act at the moment a problem is reported, while the
                // copy is still running.
                if (extra) {
                    extra(problem, path, error);
                }
            });
    }

    // A read failure is recorded as a test failure, and a default FileInfo is returned.
    FileInfo info(const std::string& path) {
        FileInfo result;
        EXPECT_EQ(readFileInfo(path, result), 0) << path;
        return result;
    }

    // tmp_ is declared before the paths built from it, so it is destroyed last.
    TempDir tmp_{"/tmp"};
    std::string source_, copy_, outside_;
    CopyStats stats_;
    std::vector<std::string> problems_;
};

// This test checks filters, metadata and link handling on a small site tree.
TEST_F(FolderCopyTest, CopiesWhatTheFiltersLeaveWithModesOwnersTimesAndLinks) {
    write(source_ + "/site.test/www/html/index.html", "<html>");
    write(source_ + "/site.test/www/html/.htaccess", "deny");  // deeper dot entries stay
    write(source_ + "/site.test/log/httpd/access.log", "GET /");
    write(source_ + "/site.test/log/httpd/access.log.1", "old");
    write(source_ + "/site.test/cgi-bin/run.cgi", "#!/bin/sh");
    write(source_ + "/site.test/www/cgi-bin/deep.cgi", "#!/bin/sh");
    write(source_ + "/.hidden/file", "top dot folder");
    write(source_ + "/.profile", "top dot file");
    write(source_ + "/cgi-bin.txt", "a file, not a folder");
    // An absolute link into outside. It must be copied as a link and never entered.
    ASSERT_EQ(symlink(outside_.c_str(), (source_ + "/site.test/outlink").c_str()), 0);
    ASSERT_EQ(symlink("../index.html", (source_ + "/site.test/www/rel").c_str()), 0);
    chown((source_ + "/site.test/www/html/index.html").c_str(), 1234, 5678);
    // 02751 includes the setgid bit, so special mode bits are checked as well.
    chmod((source_ + "/site.test/www/html/index.html").c_str(), 02751);
    chmod((source_ + "/site.test/www").c_str(), 0750);
    setTime(source_ + "/site.test/www/html/index.html", 1000000000);
    setTime(source_ + "/site.test/www", 1200000000);

    CopyFilter filter;
    filter.dirFilter = {"cgi-bin"};
    filter.fileFilter = {".log"};
    // The top-level ".hidden" and ".profile" are dropped, while the deeper ".htaccess" stays.
    filter.skipTopDotEntries = true;
    ASSERT_EQ(refresh(filter), 0);
    EXPECT_EQ(problems_, std::vector<std::string>());

    std::vector<std::string> copied;
    // The callback returns true to keep walking. Entries are relative paths, listed in name order.
    walkTree(copy_, [&](const TreeEntry& entry) {
        copied.push_back(entry.path);
        return true;
    });
    // Both cgi-bin folders, at depth one and two, are gone. "cgi-bin.txt" stays because the folder
    // filter does not apply to files. "access.log.1" stays because it does not end in ".log".
    EXPECT_EQ(copied, (std::vector<std::string>{
                          "cgi-bin.txt", "site.test", "site.test/log", "site.test/log/httpd",
                          "site.test/log/httpd/access.log.1", "site.test/outlink", "site.test/www",
                          "site.test/www/html", "site.test/www/html/.htaccess",
                          "site.test/www/html/index.html", "site.test/www/rel"}));
    const FileInfo page = info(copy_ + "/site.test/www/html/index.html");
    EXPECT_EQ(page.mode, 02751u);
    EXPECT_EQ(page.owner, 1234u);
    EXPECT_EQ(page.group, 5678u);
    EXPECT_EQ(page.modified.tv_sec, 1000000000);
    EXPECT_EQ(readAll(copy_ + "/site.test/www/html/index.html"), "<html>");
    const FileInfo www = info(copy_ + "/site.test/www");
    EXPECT_EQ(www.mode, 0750u);
    EXPECT_EQ(www.modified.tv_sec, 1200000000);
    // Links are copied as links, with their targets unchanged, never entered.
    EXPECT_EQ(info(copy_ + "/site.test/outlink").type, FileType::Symlink);
    char target[256] = {};
    ASSERT_GT(readlink((copy_ + "/site.test/www/rel").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../index.html");
    // The six are cgi-bin.txt, access.log.1, .htaccess, index.html, outlink and rel.
    EXPECT_EQ(stats_.filesCopied, 6);  // links count as files
}

TEST_F(FolderCopyTest, RefreshOverwritesChangesKeepsDeletionsAndSkipsUnchangedFiles) {
    write(source_ + "/a/same.html", "same");
    write(source_ + "/a/changed.html", "old");
    write(source_ + "/a/deleted.html", "gone soon");
    write(source_ + "/a/chmod.html", "perm");
    for (const char* name : {"same.html", "changed.html", "deleted.html", "chmod.html"}) {
        setTime(source_ + "/a/" + name, 1500000000);
    }
    ASSERT_EQ(refresh(), 0);
    struct stat st;
    ASSERT_EQ(stat((copy_ + "/a/same.html").c_str(), &st), 0);
    // The inode is kept so that a later unchanged inode shows the copy was left in place.
    const ino_t sameInode = st.st_ino;

    // "old" and "new" are both 3 bytes, so only the modification time shows the change.
    write(source_ + "/a/changed.html", "new");  // same size, new time
    setTime(source_ + "/a/changed.html", 1600000000);
    // A file removed from the source stays in the copy.
    unlink((source_ + "/a/deleted.html").c_str());
    // Only the mode changes. The content counts as unchanged, but the copy's mode must follow.
    chmod((source_ + "/a/chmod.html").c_str(), 0600);
    ASSERT_EQ(refresh(), 0);

    EXPECT_EQ(readAll(copy_ + "/a/changed.html"), "new");
    EXPECT_EQ(readAll(copy_ + "/a/deleted.html"), "gone soon");
    EXPECT_EQ(info(copy_ + "/a/chmod.html").mode, 0600u);
    ASSERT_EQ(stat((copy_ + "/a/same.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, sameInode);  // not written again
    EXPECT_EQ(stats_.filesCopied, 1);
    // The one copied file is changed.html. The two unchanged are same.html and chmod.html;
    // deleted.html is no longer in the source.
    EXPECT_EQ(stats_.filesUnchanged, 2);

    // A copy whose content differs at the same size and time is trusted
    // (the quick check), as rsync does; a different size is not.
    write(copy_ + "/a/same.html", "SAME");
    // The time is reset because writing the copy changed it.
    setTime(copy_ + "/a/same.html", 1500000000);
    // "longer" is 6 bytes against the source's 4, so the copy is replaced despite the matching
    // time.
    write(copy_ + "/a/chmod.html", "longer");
    setTime(copy_ + "/a/chmod.html", 1500000000);
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(readAll(copy_ + "/a/chmod.html"), "perm");
    EXPECT_EQ(stats_.filesCopied, 1);
}

TEST_F(FolderCopyTest, LinksInTheCopyAreReplacedNeverFollowed) {
    // Entries of an earlier copy that are links where the source now has a
    // folder or a file: writing through them would reach outside.
    write(source_ + "/site/index.html", "site");
    write(source_ + "/page.html", "page");
    // The earlier copy holds links at the names where the source holds a folder and a file.
    ASSERT_EQ(symlink(outside_.c_str(), (copy_ + "/site").c_str()), 0);
    ASSERT_EQ(symlink((outside_ + "/secret").c_str(), (copy_ + "/page.html").c_str()), 0);
    ASSERT_EQ(refresh(), 0);

    EXPECT_EQ(info(copy_ + "/site").type, FileType::Directory);
    EXPECT_EQ(readAll(copy_ + "/site/index.html"), "site");
    EXPECT_EQ(info(copy_ + "/page.html").type, FileType::Regular);
    EXPECT_EQ(readAll(outside_ + "/secret"), "outside");
    std::vector<std::string> names;
    listFolder(outside_, names);
    // Outside still holds only its one file, unchanged.
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
}

TEST_F(FolderCopyTest, ProblemsAreToldAndTheRestIsCopied) {
    // Names in walk order: the pipe is met first and its report removes the
    // next file, as a site's own scripts might while the copy runs.
    ASSERT_EQ(mkfifo((source_ + "/a-pipe").c_str(), 0644), 0);
    write(source_ + "/b-gone.html", "gone");
    write(source_ + "/d-kept.html", "kept");
    // A file with the copy's temporary-name prefix is expected to be gone after the run.
    write(copy_ + "/" FOLDERCOPY_TEMP_PREFIX "Ab12Cd", "left by a killed copy");

    ASSERT_EQ(refresh(CopyFilter(),
                      [&](CopyProblem problem, const std::string&, int) {
                          // Removing the file here makes it vanish between the walk seeing it and
                          // the copy reading it.
                          if (problem == CopyProblem::Special) {
                              unlink((source_ + "/b-gone.html").c_str());
                          }
                      }),
              0);
    EXPECT_EQ(problems_, (std::vector<std::string>{"special a-pipe", "vanished b-gone.html"}));
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.vanished, 1);
    EXPECT_EQ(readAll(copy_ + "/d-kept.html"), "kept");
    std::vector<std::string> names;
    listFolder(copy_, names);
    // The pipe, the vanished file and the leftover temporary file are all absent.
    EXPECT_EQ(names, (std::vector<std::string>{"d-kept.html"}));
}

TEST_F(FolderCopyTest, AnEntryWhoseKindChangedIsReplacedByWhatTheSourceHolds) {
    // Each name once held one kind in the source (and so in the copy) and
    // now holds another: the copy must hold what the source holds, run
    // after run, and the old entry's content goes without a link in it
    // being followed.
    struct Case {
        const char* name;
        const char* before;  // "folder", "file" or "link"
        const char* after;
    } cases[] = {
        {"folder-to-file", "folder", "file"}, {"folder-to-link", "folder", "link"},
        {"file-to-folder", "file", "folder"}, {"link-to-folder", "link", "folder"},
        {"link-to-file", "link", "file"},     {"file-to-link", "file", "link"},
    };
    // A folder kind holds a nested page plus a link into outside, so replacing the old folder copy
    // must not follow that link. A link kind points at a relative name that does not exist.
    auto make = [&](const std::string& name, const std::string& kind) {
        const std::string path = source_ + "/" + name;
        if (kind == "folder") {
            write(path + "/inner/page.html", "folder of " + name);
            ASSERT_EQ(symlink(outside_.c_str(), (path + "/inner/out").c_str()), 0);
        } else if (kind == "file") {
            write(path, "file " + name);
        } else {
            ASSERT_EQ(symlink(("target-" + name).c_str(), path.c_str()), 0);
        }
    };
    for (const Case& c : cases) {
        make(c.name, c.before);
    }
    // The first run copies each entry in its old kind.
    ASSERT_EQ(refresh(), 0);
    for (const Case& c : cases) {
        // The old source entry is removed whatever its kind before the new one is made.
        ASSERT_EQ(removeTreeAt(AT_FDCWD, source_ + "/" + c.name), 0);
        make(c.name, c.after);
    }
    ASSERT_EQ(refresh(), 0);
    // problems_ is cleared at each refresh, so the empty check below covers only this third run.
    ASSERT_EQ(refresh(), 0);  // and the run after it has nothing to mend

    EXPECT_EQ(problems_, std::vector<std::string>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = copy_ + "/" + c.name;
        const std::string after = c.after;
        if (after == "folder") {
            EXPECT_EQ(readAll(copy + "/inner/page.html"), std::string("folder of ") + c.name);
        } else if (after == "file") {
            EXPECT_EQ(readAll(copy), std::string("file ") + c.name);
        } else {
            EXPECT_EQ(info(copy).type, FileType::Symlink);
        }
    }
    std::vector<std::string> names;
    listFolder(outside_, names);
    // No run wrote into outside through the nested links.
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
}

TEST_F(FolderCopyTest, FurtherNamesAccessEntriesAndAttributesAreKept) {
    // One file under three names, one with an access entry and a user
    // attribute, and a folder with default entries.
    write(source_ + "/site/a.html", "shared");
    ASSERT_EQ(mkdir((source_ + "/site/sub").c_str(), 0755), 0);
    // a.html, b.html and sub/c.html are three names for one file. The copy must keep them as one
    // inode.
    ASSERT_EQ(link((source_ + "/site/a.html").c_str(), (source_ + "/site/b.html").c_str()), 0);
    ASSERT_EQ(link((source_ + "/site/a.html").c_str(), (source_ + "/site/sub/c.html").c_str()), 0);
    write(source_ + "/site/own.html", "own");
    Command("setfacl").args({"-m", "u:1234:rw", source_ + "/site/own.html"}).run();
    Command("setfacl").args({"-d", "-m", "u:1234:rx", source_ + "/site/sub"}).run();
    // The size 6 is the length of "upload".
    ASSERT_EQ(setxattr((source_ + "/site/own.html").c_str(), "user.origin", "upload", 6, 0), 0);
    ASSERT_EQ(refresh(), 0);
    ASSERT_EQ(problems_, std::vector<std::string>());

    // lstat does not follow links. A failed call leaves the inode 0.
    auto inode = [](const std::string& path) {
        struct stat st = {};
        lstat(path.c_str(), &st);
        return st.st_ino;
    };
    const std::string site = copy_ + "/site";
    EXPECT_EQ(inode(site + "/a.html"), inode(site + "/b.html"));
    EXPECT_EQ(inode(site + "/a.html"), inode(site + "/sub/c.html"));
    EXPECT_EQ(readAll(site + "/sub/c.html"), "shared");
    // getfacl's -n gives numeric ids and -c drops the header. -a selects the access entries and -d
    // the default ones.
    auto acl = [](const std::string& path, bool defaults = false) {
        std::string text;
        Command("getfacl")
            .args({"-n", "-c", defaults ? "-d" : "-a", path})
            .captureOutput(&text)
            .run();
        return text;
    };
    EXPECT_NE(acl(site + "/own.html").find("user:1234:rw-"), std::string::npos);
    EXPECT_NE(acl(site + "/sub", true).find("user:1234:r-x"), std::string::npos);
    char value[16] = {};
    EXPECT_EQ(getxattr((site + "/own.html").c_str(), "user.origin", value, sizeof value), 6);

    // A rerun keeps the names together; an entry or attribute changed on an
    // unchanged file reaches its copy; a name split off gets its own copy.
    Command("setfacl").args({"-m", "u:1234:r", source_ + "/site/own.html"}).run();
    Command("setfacl").args({"-d", "-m", "u:1234:rwx", source_ + "/site/sub"}).run();
    ASSERT_EQ(removexattr((source_ + "/site/own.html").c_str(), "user.origin"), 0);
    // b.html becomes a separate file with the same content, so its copy must stop sharing the
    // others' inode.
    ASSERT_EQ(unlink((source_ + "/site/b.html").c_str()), 0);
    write(source_ + "/site/b.html", "shared");
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(inode(site + "/a.html"), inode(site + "/sub/c.html"));
    EXPECT_NE(inode(site + "/a.html"), inode(site + "/b.html"));
    EXPECT_NE(acl(site + "/own.html").find("user:1234:r--"), std::string::npos);
    EXPECT_NE(acl(site + "/sub", true).find("user:1234:rwx"), std::string::npos);
    // The attribute removed from the source is removed from the copy too.
    EXPECT_LT(getxattr((site + "/own.html").c_str(), "user.origin", value, sizeof value), 0);
}

TEST_F(FolderCopyTest, HolesStayHoles) {
    // A user's file of 64 MiB that holds two bytes of data.
    const std::string sparse = source_ + "/site/sparse.img";
    write(sparse, "");
    // 64 << 20 is 67108864 bytes.
    const off_t size = 64 << 20;
    {
        UniqueFd fd(::open(sparse.c_str(), O_WRONLY));
        ASSERT_TRUE(fd.valid());
        // One byte at offset 12288 and one at the last offset give a 64 MiB length with two bytes
        // of data.
        ASSERT_EQ(::pwrite(fd.get(), "a", 1, 4096 * 3), 1);
        ASSERT_EQ(::pwrite(fd.get(), "z", 1, size - 1), 1);
    }
    ASSERT_EQ(refresh(), 0);
    struct stat st;
    ASSERT_EQ(::stat((copy_ + "/site/sparse.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts 512-byte units. At most 1 MiB may be allocated.
    EXPECT_LE(st.st_blocks * 512, 1 << 20);  // a few blocks, not 64 MiB
    std::string copied = readAll(copy_ + "/site/sparse.img");
    std::string expected(static_cast<std::size_t>(size), '\0');
    expected[4096 * 3] = 'a';
    expected[static_cast<std::size_t>(size - 1)] = 'z';
    EXPECT_TRUE(copied == expected);
    // The holes were neither read nor written as data.
    EXPECT_LE(stats_.bytesCopied, 1 << 20);
}

// Here the copy lies at src/backups/webspace, inside its own source.
TEST_F(FolderCopyTest, ACopyInsideItsSourceIsNotCopiedIntoItself) {
    const std::string inner = source_ + "/backups/webspace";
    write(source_ + "/site/index.html", "site");
    write(inner + "/old", "old");
    // refresh opens copy_ on every call, so changing it redirects all later runs.
    copy_ = inner;
    ASSERT_EQ(refresh(), 0);
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(readAll(inner + "/site/index.html"), "site");
    // The copy receives the backups folder but not the copy itself within it. The second run
    // confirms this holds on a rerun.
    EXPECT_EQ(info(inner + "/backups").type, FileType::Directory);
    FileInfo nested;
    EXPECT_EQ(readFileInfo(inner + "/backups/webspace", nested), ENOENT);
}

TEST_F(FolderCopyTest, AMissingSourceIsAnError) {
    source_ = tmp_.path() + "/missing";
    // The error number is returned as the result.
    EXPECT_EQ(refresh(), ENOENT);
}

TEST_F(FolderCopyTest, ASingleFileReplacesItsCopyWholeFollowingTheNamedSource) {
    // A configuration file named through a link is the file it leads to.
    write(outside_ + "/httpd.conf", "ServerRoot /etc/httpd\n");
    ASSERT_EQ(symlink((outside_ + "/httpd.conf").c_str(), (source_ + "/conf").c_str()), 0);
    write(copy_ + "/httpd.conf", "an older, longer copy of the configuration\n");
    // A source named through a link is copied from the link's target. The shorter new content
    // replaces the longer old copy entirely.
    EXPECT_EQ(copyFileReplacing(source_ + "/conf", copy_ + "/httpd.conf", 0644), 0);
    EXPECT_EQ(readAll(copy_ + "/httpd.conf"), "ServerRoot /etc/httpd\n");
    EXPECT_EQ(info(copy_ + "/httpd.conf").mode, 0644u);
    // A folder as the source gives EINVAL, and a missing source gives ENOENT.
    EXPECT_EQ(copyFileReplacing(outside_, copy_ + "/folder", 0644), EINVAL);
    EXPECT_EQ(copyFileReplacing(source_ + "/missing", copy_ + "/missing", 0644), ENOENT);
    std::vector<std::string> names;
    listFolder(copy_, names);
    // Neither the failed calls nor the replacement leave any other entry in the copy folder.
    EXPECT_EQ(names, std::vector<std::string>{"httpd.conf"});  // nothing left beside it
}

// The FTP account records, with a stand-in for the system's databases.
class FtpAccountTest : public ::testing::Test {
protected:
    // Each test gets a backup location that exists, a set stamp, an install folder, and a reporter
    // writing into printed_.
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        // The location lies under /run, not /tmp.
        context_.location = tmp_.path() + "/backups";
        ASSERT_EQ(mkdir(context_.location.c_str(), 0755), 0);
        context_.stamp = "9-12-24";
        context_.insFolder = "/usr/local/ovix";
        context_.reporter = &reporter_;
    }

    // Looks accounts up in a fixed table. An unknown name returns false and leaves info as it was.
    // bob's home contains a comma, which the record keeps as it is.
    static bool lookup(const std::string& name, FtpAccountInfo& info) {
        static const std::map<std::string, FtpAccountInfo> accounts = {
            {"alice", {"alice", "/home/ovix/WebSpace/site.test", "$1$salt$hash"}},
            {"bob", {"bob", "/home/odd,home", "!"}},
        };
        auto found = accounts.find(name);
        if (found == accounts.end()) {
            return false;
        }
        info = found->second;
        return true;
    }

    // A backup location must lie in folders closed to all but root, which
    // /tmp is not.
    TempDir tmp_{"/run"};
    std::ostringstream printed_;
    Reporter reporter_{printed_, nullptr};
    BackupContext context_;
};

// Each record is "<kind> <name>,<home>" then the hash, each on its own line. FTP users come first,
// then web admins in answer order. An account found in both lists gets a record in each. Unknown
// names are left out and reported.
TEST_F(FtpAccountTest, TwoLinesPerKnownAccountFtpUsersFirstInRootsFile) {
    BackupFTPAccount backup(context_, lookup);
    backup.readAnswer({"Action=GetServerUsers", "FTPUser=alice", "FTPUser=ghost", "WebAdmin=bob",
                       "WebAdmin=alice", "WebAdmin=nobody2"});
    backup.run();
    const std::string file = context_.setRoot() + "/ftp/ftpaccount";
    EXPECT_EQ(readAll(file),
              "ftpuser alice,/home/ovix/WebSpace/site.test\n$1$salt$hash\n"
              "webadmin bob,/home/odd,home\n!\n"
              "webadmin alice,/home/ovix/WebSpace/site.test\n$1$salt$hash\n");
    FileInfo info;
    ASSERT_EQ(readFileInfo(file, info), 0);
    // The records hold password hashes, so the file is readable by its owner only.
    EXPECT_EQ(info.mode, 0600u);  // it holds password hashes
    const std::string printed = printed_.str();
    EXPECT_NE(printed.find("Cannot find account info for ftp user ghost\n"), std::string::npos);
    EXPECT_NE(printed.find("Cannot find account info for user nobody2\n"), std::string::npos);
}

// An answer with no accounts still creates the file, empty.
TEST_F(FtpAccountTest, EmptyListsGiveAnEmptyFile) {
    BackupFTPAccount backup(context_, lookup);
    backup.readAnswer({"Action=GetServerUsers"});
    backup.run();
    EXPECT_EQ(readAll(context_.setRoot() + "/ftp/ftpaccount"), "");
}

// The role's lines as the run's journal weighs them: an account the system
// lacks is left out and the role goes on; what fails the role is a failure.
TEST_F(FtpAccountTest, FailuresAndAccountsLeftOutReachTheRunJournal) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string insFolder;
        std::string location;
        int result;
        Lines failures;
        Lines warnings;
    };
    const std::string missing = tmp_.path() + "/missing";
    // Without an install folder, the role fails but still warns about both unknown accounts. A
    // location that cannot be created fails with no warnings.
    const Case cases[] = {
        {"without the install folder",
         "",
         context_.location,
         ROLE_FAILED,
         {"Cann't get installation folder path"},
         {"Cannot find account info for user  ghost", "Cannot find account info for user nobody2"}},
        {"without a backup location",
         "/usr/local/ovix",
         missing,
         ROLE_FAILED,
         {"Cannot create folder " + missing},
         {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh journal.
        RunJournal journal;
        reporter_.setJournal(&journal);
        context_.insFolder = c.insFolder;
        context_.location = c.location;
        BackupFTPAccount backup(context_, lookup);
        backup.readAnswer(
            {"Action=GetServerUsers", "FTPUser=alice", "FTPUser=ghost", "WebAdmin=nobody2"});
        EXPECT_EQ(backup.run(), c.result) << c.what;
        EXPECT_EQ(journal.failures, c.failures) << c.what;
        EXPECT_EQ(journal.warnings, c.warnings) << c.what;
        // The journal is detached before it goes out of scope at the end of the iteration.
        reporter_.setJournal(nullptr);
    }
}

// Uses the system's real account lookup.
TEST(FtpAccountRecordTest, RootOfThisSystemIsFound) {
    FtpAccountInfo info;
    ASSERT_TRUE(lookUpFtpAccount("root", info));
    EXPECT_EQ(info.name, "root");
    // The record for root is checked in the same format the role writes.
    EXPECT_EQ(ftpAccountRecord(FTPACCOUNT_FTPUSER, info),
              "ftpuser root," + info.home + "\n" + info.hash + "\n");
    // A name the system lacks is not found.
    EXPECT_FALSE(lookUpFtpAccount("no-such-user-here", info));
}
