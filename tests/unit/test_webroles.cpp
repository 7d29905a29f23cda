// The web restore's accounts, site folders and copies: FTP account records,
// the FTP access levels, the sites of the live configuration, new owners'
// ids and passwords, the web content copy, and the merge into a live
// configuration with its copy and its check.
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "command.h"
#include "fileops.h"
#include "filetext.h"
#include "reporter.h"
#include "restoreftpaccount.h"
#include "restorewebserver.h"
#include "sitefolders.h"
#include "siteowners.h"
#include "tempfolder.h"
#include "treecopy.h"

namespace {

using Lines = std::vector<std::string>;

// Returns the whole content of path through the stream buffer; when the file cannot be opened the
// result is an empty string, so a missing file compares unequal to any expected text instead of
// throwing.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture for the tests that touch disk: it works under TempFolderTest's dir_, writes files with
// exact modes, and hands tests a Reporter whose printed messages collect in out_ for comparison.
class TempFolder : public TempFolderTest {
protected:
    // Writes relative with mode, making its folders first.
    void write(const std::string& relative, const std::string& content, mode_t mode = 0644) {
        // Creates the parent folders with mkdir -p; the "--" keeps a path that starts with a dash
        // from being read as an option.
        Command("mkdir").args({"-p", "--", parentOf(dir_ + "/" + relative)}).run();
        std::ofstream(dir_ + "/" + relative) << content;
        // The ofstream creates the file under the process umask, so chmod afterwards sets exactly
        // the bits asked for, including the set-id bits of the 06755 used below.
        ASSERT_EQ(chmod((dir_ + "/" + relative).c_str(), mode), 0);
    }
    // Everything before the last slash, e.g. "/t/set/site/www/html/index.html" gives
    // "/t/set/site/www/html"; every path passed here has a slash because write prefixes dir_ and
    // "/".
    static std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

    // out_ is declared before reporter_ so it is constructed first; members initialise in
    // declaration order and the Reporter is handed out_ when it is built.
    std::ostringstream out_;
    Reporter reporter_{out_};
};

}  // namespace

TEST(FtpAccounts, RecordsOfTheAccountFile) {
    std::vector<std::string> skipped;
    // In this input the line after each record is its hash: up1 takes "$1$abc$def" and adm takes
    // "!". The blank line is dropped silently, "mystery" is an unknown kind and "webadmin nocomma"
    // has no comma, so only those two lines reach skipped.
    const auto accounts =
        parseFtpAccounts({"ftpuser up1,/home/old/site.test/www/html/up", "$1$abc$def", "",
                          "webadmin adm,/home/old/adm", "!", "mystery x,/y", "webadmin nocomma",
                          "ftpuser last,/h,with,commas"},
                         skipped);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_FALSE(accounts[0].webAdmin);
    EXPECT_EQ(accounts[0].name, "up1");
    EXPECT_EQ(accounts[0].hash, "$1$abc$def");
    EXPECT_TRUE(accounts[1].webAdmin);
    EXPECT_EQ(accounts[1].hash, "!");  // a locked account stays locked
    // Name and home split at the first comma only, so later commas stay in the home.
    EXPECT_EQ(accounts[2].home, "/h,with,commas");
    // The last record has no line after it, so its hash is empty.
    EXPECT_EQ(accounts[2].hash, "");
    EXPECT_EQ(skipped, (Lines{"mystery x,/y", "webadmin nocomma"}));

    struct Case {
        FtpAccount account;
        bool usable;
    };
    // Refused: a name holding shell characters or starting with a dash, a relative home, and a
    // hash with a colon or a newline, either of which would add fields or lines to
    // colon-separated, one-per-line records like those passwdRecord and shadowRecord produce
    // below.
    const Case cases[] = {
        {{false, "web1", "/home/www/a", "$1$x$y"}, true},
        {{false, "a;touch x", "/home/www/a", "h"}, false},
        {{false, "-o", "/home/www/a", "h"}, false},
        {{false, "web1", "relative", "h"}, false},
        {{false, "web1", "/home/www/a", "h:0:0"}, false},
        {{false, "web1", "/home/www/a", "h\nroot::0"}, false},
    };
    for (const Case& c : cases) {
        // The failure message prints name and hash together so a failing case can be told apart.
        EXPECT_EQ(isUsableAccount(c.account), c.usable) << c.account.name << c.account.hash;
    }
}

TEST(FtpAccounts, HomesMoveWithTheWebspace) {
    // movedFolder rebases a path that lies under the old webspace onto the new one; the old root
    // may end in a slash.
    EXPECT_EQ(movedFolder("/home/old/site/www", "/home/old/", "/srv/www"), "/srv/www/site/www");
    // A path equal to the old root becomes the new root itself.
    EXPECT_EQ(movedFolder("/home/old", "/home/old", "/srv/www"), "/srv/www");
    // The match is by whole folder names: "/home/older" is not under "/home/old" and stays as it
    // is.
    EXPECT_EQ(movedFolder("/home/older/site", "/home/old", "/srv/www"), "/home/older/site");
    // An empty old root moves nothing.
    EXPECT_EQ(movedFolder("/home/old/site", "", "/srv/www"), "/home/old/site");
}

TEST(FtpAccounts, AccessStepsByLevel) {
    const std::string ws = "/home/www";
    struct Case {
        std::string home;
        std::vector<std::string> steps;  // path permissions [R]
    };
    // A home below html gets traverse-only on html/ and on its own folder, then rwx recursively; a
    // home at html gets rwx recursively there and --x recursively on its log folder. Doubled
    // slashes are folded in the first step, while the home keeps its own spelling and log is
    // appended after its trailing slash. Homes at site or www level, outside the webspace, or
    // climbing out with ".." get no steps.
    const Case cases[] = {
        {"/home/www/site.example/www/html/up",
         {"/home/www/site.example/www/html/ --x", "/home/www/site.example/www/html/up/ --x",
          "/home/www/site.example/www/html/up rwx R"}},
        {"/home/www/site.example/www/html",
         {"/home/www/site.example/www/html/ --x", "/home/www/site.example/www/html rwx R",
          "/home/www/site.example/www/html/log --x R"}},
        {"/home//www/site.example//www/html/",
         {"/home/www/site.example/www/html/ --x", "/home//www/site.example//www/html/ rwx R",
          "/home//www/site.example//www/html//log --x R"}},
        {"/home/www/site.example", {}},
        {"/home/www/site.example/www", {}},
        {"/srv/other/a/b/c/d", {}},
        {"/home/www/site.example/www/../../../etc", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const AclStep& step : ftpAccessSteps(ws, c.home)) {
            // Each step is flattened to "path permissions" plus " R" when recursive, matching the
            // strings in the cases above.
            got.push_back(step.path + " " + step.permissions + (step.recursive ? " R" : ""));
        }
        EXPECT_EQ(got, c.steps) << c.home;
    }
}

TEST(SiteOwners, SitesOfTheLiveConfiguration) {
    const Lines lines = {
        "ServerAdmin before@first.test",
        "DocumentRoot \"/home/www/first.test/www/html\"",
        "<VirtualHost 10.0.0.1:80>",
        "  ServerAdmin owner1@site.test",
        "  DocumentRoot \"/home/www/site.test/www/html\"",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.1:80>",
        "  #ServerAdmin ghost@gone.test",
        "  DocumentRoot /home/www/gone.test/www/html",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.1:80>",
        "  DocumentRoot\t/home/www/Tabbed.Test/www/html # unquoted",
        "  ServerAdmin\towner2@tabbed.test",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.1:80>",
        "  ServerAdmin evil@..",
        "  DocumentRoot \"/home/www/../www/html\"",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.1:80>",
        "  ServerAdmin x@other.test",
        "  DocumentRoot \"/home/wwwold/other.test/www/html\"",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.1:80>",
        "  ServerAdmin -rf@bad.test",
        "  DocumentRoot \"/home/www/bad.test/www/html\"",
        "</VirtualHost>",
    };
    // sitesIn keeps only VirtualHost blocks that give both a ServerAdmin and a DocumentRoot under
    // the webspace; owner and domain come from ServerAdmin, the folder from the first name under
    // the webspace with its case kept, so "/home/www/Tabbed.Test/www/html" gives
    // "/home/www/Tabbed.Test".
    const auto sites = sitesIn(lines, "/home/www/");
    std::vector<std::string> got;
    for (const SiteEntry& site : sites) {
        got.push_back(site.owner + "@" + site.domain + " " + site.folder);
    }
    // Left out: the directives before any VirtualHost, the block whose ServerAdmin is commented
    // out, the block with domain ".." and a root climbing with "..", the root under "/home/wwwold"
    // that only shares a prefix with the webspace, and the owner starting with a dash. Tabs
    // separate like spaces, quotes are optional, a trailing # comment is ignored and directive
    // order inside a block does not matter.
    EXPECT_EQ(got, (Lines{"owner1@site.test /home/www/site.test",
                          "owner2@tabbed.test /home/www/Tabbed.Test"}));
}

TEST(SiteOwners, NewOwnerIds) {
    struct Case {
        std::vector<uid_t> ids;
        uid_t next;
    };
    // nextUserId returns one past the highest id it counts, and 1 for an empty list: {0, 501, 502}
    // gives 503 rather than filling the gap at 1, and ids 60000 and 65534 are not counted, so {0,
    // 59997, 59998, 60000} gives 59999.
    const Case cases[] = {
        {{500, 501, 65534}, 502},          {{0, 1, 2}, 3},       {{}, 1},
        {{0, 59997, 59998, 60000}, 59999}, {{0, 501, 502}, 503},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextUserId(c.ids), c.next) << ::testing::PrintToString(c.ids);
    }
}

TEST(SiteOwners, PasswordsAndSalts) {
    std::set<std::string> passwords;
    std::set<std::string> salts;
    // Fifty draws in one run check the shape of each password and its hash, and that no two
    // passwords or salts repeat.
    for (int i = 0; i < 50; ++i) {
        const std::string password = GenerateRanString();
        ASSERT_EQ(password.size(), 12u);
        for (std::size_t k = 0; k < password.size(); ++k) {
            // The pattern string marks each of the twelve positions as a lowercase letter (L) or a
            // digit (D).
            const bool digit = std::string("LLLDDLLDDLLD")[k] == 'D';
            EXPECT_TRUE(digit ? (password[k] >= '0' && password[k] <= '9')
                              : (password[k] >= 'a' && password[k] <= 'z'))
                << password;
        }
        passwords.insert(password);
        const std::string hash = Encrypt(password);
        // An MD5-crypt hash is "$1$", an 8-character salt, "$" and 22 characters of digest: 3 + 8
        // + 1 + 22 = 34.
        ASSERT_EQ(hash.size(), 34u) << hash;
        EXPECT_EQ(hash.compare(0, 3, "$1$"), 0);
        EXPECT_EQ(hash[11], '$');
        // crypt with the stored hash as its setting must reproduce the hash, showing that it
        // verifies the password.
        EXPECT_STREQ(crypt(password.c_str(), hash.c_str()), hash.c_str());
        // The salt is the 8 characters between the second and third "$".
        salts.insert(hash.substr(3, 8));
    }
    // Drawn in the same second, all different.
    EXPECT_EQ(passwords.size(), 50u);
    EXPECT_EQ(salts.size(), 50u);
    // The passwd record uses the name as its comment field, "x" in the password field and
    // /bin/false as the shell.
    EXPECT_EQ(passwdRecord("owner1", 502, 1001, "/home/www/site.test"),
              "owner1:x:502:1001:owner1:/home/www/site.test:/bin/false");
    // Shadow fields after the hash: last change day as given, minimum 0, maximum 99999, warning 7,
    // the rest empty.
    EXPECT_EQ(shadowRecord("owner1", "$1$s$h", 20000), "owner1:$1$s$h:20000:0:99999:7:::");
}

TEST_F(TempFolder, WebContentCopyNeverFollowsALiveLink) {
    write("set/site/www/html/index.html", "hello");
    write("set/site/www/cgi-bin/run", "#!/bin/sh\n", 06755);
    write("set/site/secret/file", "from the set");
    ASSERT_EQ(symlink("www/html", (dir_ + "/set/site/docs").c_str()), 0);
    write("outside/file", "outside");
    write("live/site/old.html", "kept");
    // A link planted in the live tree where the set has a folder.
    ASSERT_EQ(symlink((dir_ + "/outside").c_str(), (dir_ + "/live/site/secret").c_str()), 0);

    std::vector<CopyProblem> problems;
    // copyTreeInto returns false when any entry fails, yet still copies the rest: the one problem
    // names the clashing entry by its path relative to both trees, the link's target stays
    // untouched, and live files absent from the set remain.
    EXPECT_FALSE(copyTreeInto(dir_ + "/set", dir_ + "/live", problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, "site/secret");
    EXPECT_EQ(readAll(dir_ + "/outside/file"), "outside");
    EXPECT_EQ(readAll(dir_ + "/live/site/www/html/index.html"), "hello");
    EXPECT_EQ(readAll(dir_ + "/live/site/old.html"), "kept");
    FileInfo info;
    ASSERT_EQ(readFileInfo(dir_ + "/live/site/www/cgi-bin/run", info), 0);
    EXPECT_EQ(info.mode, 0755u);  // no set-id bit comes back
    ASSERT_EQ(readFileInfo(dir_ + "/live/site/docs", info), 0);
    // A link in the set is recreated as a link, not as a copy of what it points to.
    EXPECT_EQ(info.type, FileType::Symlink);
}

TEST_F(TempFolder, WebContentComesBackWithItsMetadata) {
    // Three names of one file, a folder and a link with old times, an
    // access entry and a user attribute, owners the map renames.
    write("set/site/www/a.html", "shared");
    ASSERT_EQ(link((dir_ + "/set/site/www/a.html").c_str(), (dir_ + "/set/site/b.html").c_str()),
              0);
    ASSERT_EQ(link((dir_ + "/set/site/www/a.html").c_str(), (dir_ + "/set/site/c.html").c_str()),
              0);
    ASSERT_EQ(symlink("www/a.html", (dir_ + "/set/site/docs").c_str()), 0);
    // Owner 1500 and group 1600 go on the file and, through lchown, on the link itself, so the
    // mapping below is checked on both.
    ASSERT_EQ(chown((dir_ + "/set/site/www/a.html").c_str(), 1500, 1600), 0);
    ASSERT_EQ(lchown((dir_ + "/set/site/docs").c_str(), 1500, 1600), 0);
    ASSERT_EQ(setxattr((dir_ + "/set/site/www/a.html").c_str(), "user.origin", "cms", 3, 0), 0);
    // An access entry for user 1500, expected back under the mapped id 2500.
    Command("setfacl").args({"-m", "u:1500:rwx", dir_ + "/set/site/www/a.html"}).run();
    // Times are set last, after every entry exists, because creating names in a folder updates its
    // times; AT_SYMLINK_NOFOLLOW sets the link's own time rather than a.html's.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* path : {"/set/site/docs", "/set/site/www", "/set/site"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + path).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
    // 1500 is called 2500 here; group 1600 has no name here: root's.
    const IdMap ids{[](uid_t& uid) { return uid == 1500 ? (uid = 2500, true) : false; },
                    [](gid_t&) { return false; }};
    // ownersMappedBy turns the map into copy options, so the file's owner, the access entry's user
    // and the link's owner are all translated.
    const TreeCopyOptions options = ownersMappedBy(ids);
    std::vector<CopyProblem> problems;
    ASSERT_TRUE(copyTreeInto(dir_ + "/set", dir_ + "/live", problems, options));

    struct stat a, b, c, docs, www, site;
    ASSERT_EQ(lstat((dir_ + "/live/site/www/a.html").c_str(), &a), 0);
    ASSERT_EQ(lstat((dir_ + "/live/site/b.html").c_str(), &b), 0);
    ASSERT_EQ(lstat((dir_ + "/live/site/c.html").c_str(), &c), 0);
    ASSERT_EQ(lstat((dir_ + "/live/site/docs").c_str(), &docs), 0);
    ASSERT_EQ(lstat((dir_ + "/live/site/www").c_str(), &www), 0);
    ASSERT_EQ(lstat((dir_ + "/live/site").c_str(), &site), 0);
    // The three names share one inode in live, so hard links are recreated rather than copied
    // three times.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ(a.st_nlink, 3u);
    EXPECT_EQ(a.st_uid, 2500u);
    // The unmapped group 1600 comes back as group 0.
    EXPECT_EQ(a.st_gid, 0u);
    EXPECT_EQ(docs.st_uid, 2500u);
    // Folder and link times survive, so the copy sets them after the folders' contents are
    // written.
    for (const struct stat* st : {&docs, &www, &site}) {
        EXPECT_EQ(st->st_mtim.tv_sec, 1000000000);
    }
    // getxattr returns the value's length, 3 for "cms"; the 8-byte buffer has room for it.
    char value[8] = {};
    EXPECT_EQ(
        getxattr((dir_ + "/live/site/www/a.html").c_str(), "user.origin", value, sizeof value), 3);
    std::string entries;
    // -n prints numeric ids and -c leaves out the header, so the entry reads user:2500:rwx rather
    // than a name.
    Command("getfacl")
        .args({"-n", "-c", dir_ + "/live/site/www/a.html"})
        .captureOutput(&entries)
        .run();
    EXPECT_NE(entries.find("user:2500:rwx"), std::string::npos) << entries;
}

TEST_F(TempFolder, MessagesJoinWhatTheTargetHolds) {
    // What the backup holds, what arrived since, and what each way keeps.
    write("backup/box/cur/1.msg", "old one");
    write("backup/box/cur/2.msg", "old two");
    write("backup/box/mbox", "old mbox");
    write("backup/box/empty", "old empty");
    write("live/box/cur/1.msg", "arrived");
    write("live/box/mbox", "new mbox");
    write("live/box/empty", "");
    ASSERT_EQ(chown((dir_ + "/live/box").c_str(), 4000, 4001), 0);
    ASSERT_EQ(chown((dir_ + "/live/box/cur").c_str(), 4000, 4001), 0);
    TreeCopyOptions options;
    // A new file takes the owner and group of the live folder it lands in, checked below as
    // 4000:4001 on 2.msg.
    options.ownerFromFolder = true;
    // whenTaken decides for each name that already exists in live, given its path and live stat:
    // messages under /cur/ stay as they arrived, other non-empty files get the backup's copy
    // written beside them, and empty ones are replaced.
    options.whenTaken = [](const std::string& path, const struct stat& existing) {
        if (path.find("/cur/") != std::string::npos) {
            return TakenName::Keep;
        }
        return existing.st_size > 0 ? TakenName::Beside : TakenName::Replace;
    };
    std::vector<CopyProblem> problems;
    TreeCopyStats stats;
    ASSERT_TRUE(copyTreeInto(dir_ + "/backup", dir_ + "/live", problems, options, &stats));
    EXPECT_EQ(readAll(dir_ + "/live/box/cur/1.msg"), "arrived");
    EXPECT_EQ(readAll(dir_ + "/live/box/cur/2.msg"), "old two");
    EXPECT_EQ(readAll(dir_ + "/live/box/mbox"), "new mbox");
    // TREECOPY_BESIDE_SUFFIX is a string literal joined to the adjacent literal at compile time;
    // the beside copy holds the backup's mbox while the live one is untouched.
    EXPECT_EQ(readAll(dir_ + "/live/box/mbox" TREECOPY_BESIDE_SUFFIX), "old mbox");
    // The empty live file was replaced by the backup's content.
    EXPECT_EQ(readAll(dir_ + "/live/box/empty"), "old empty");
    // Expected: two copied, one kept for 1.msg and one written beside for mbox.
    EXPECT_EQ((std::vector<long long>{stats.copied, stats.kept, stats.beside}),
              (std::vector<long long>{2, 1, 1}));
    struct stat message;
    ASSERT_EQ(lstat((dir_ + "/live/box/cur/2.msg").c_str(), &message), 0);
    EXPECT_EQ(message.st_uid, 4000u);
    EXPECT_EQ(message.st_gid, 4001u);
}

TEST_F(TempFolder, MergeKeepsACopyAndPutsBackWhatTheCheckerRefuses) {
    const std::string conf = dir_ + "/httpd.conf";
    const std::string original =
        "User apache\n<VirtualHost 10.0.0.1:80>\n  ServerName live.test\n</VirtualHost>\n";
    write("set/web/domains/WebDomains", "site.test\nlive.test\nsite\n");
    write("set/web/domains/webspacepath", "/home/old\n");
    write("set/web/domains/httpd.conf",
          "<VirtualHost 10.0.0.9:80>\n  ServerAdmin owner1@site.test\n  ServerName site.test\n"
          "  DocumentRoot \"/home/old/site.test/www/html\"\n  BadDirective on\n</VirtualHost>\n");
    write("Ovix.conf", "WebSpace = \"/home/www\"\n");
    // A checker that refuses any file holding BadDirective.
    write("checker",
          "#!/bin/sh\nif grep -q BadDirective \"$3\"; then echo \"Invalid command\"; exit 1; fi\n",
          0755);

    // Both runs below share this context; each builds a fresh RestoreWebServer.
    RestoreContext context{reporter_, dir_ + "/set"};
    context.panelConfFile = dir_ + "/Ovix.conf";
    // The second restore finds the administrator's edits since the first.
    const std::string before[] = {original, "# edited\n" + original};
    for (const std::string& live : before) {
        write("httpd.conf", live, 0640);
        RestoreWebServer web(context);
        web.setSettings(conf, {"10.0.0.1"}, "");
        // The first checker path does not exist; restoreWebsites keeps the BadDirective line
        // although the real checker would refuse it, since the check belongs to the whole role
        // tested further down.
        web.setCheckers({dir_ + "/no-checker", dir_ + "/checker"});
        ASSERT_TRUE(web.getWebDomains());
        web.filterWebDomains();
        // filterWebDomains drops live.test, which the live configuration already serves as a
        // ServerName, and keeps the order of the rest.
        EXPECT_EQ(web.domains(), (Lines{"site.test", "site"}));
        ASSERT_TRUE(web.restoreWebsites());
        const std::string merged = readAll(conf);
        EXPECT_EQ(merged, live +
                              "NameVirtualHost 10.0.0.1:80\n<VirtualHost 10.0.0.9:80>\n"
                              "  ServerAdmin owner1@site.test\n  ServerName site.test\n"
                              "  DocumentRoot \"/home/www/site.test/www/html\"\n"
                              "  BadDirective on\n</VirtualHost>\n");
    }
    // The copy holds the text from before the first restore; the second run, which found "#
    // edited" in front, did not overwrite it.
    EXPECT_EQ(readAll(conf + ".ovixrestore"), original);
    FileInfo info;
    ASSERT_EQ(readFileInfo(conf, info), 0);
    // The merged file keeps the live file's 0640 mode.
    EXPECT_EQ(info.mode, 0640u);

    // The whole role: the check passes before the merge and fails after.
    write("httpd.conf", original, 0640);
    write("httpd", "#!/bin/sh\necho \"$@\" >> " + dir_ + "/restarts\n", 0755);
    // HttpdServiceName points at a script that logs its arguments to restarts, so the role's
    // service call can be observed.
    write("Ovix.conf",
          "WebSpace = \"" + dir_ + "/www\"\nHttpdServiceName = \"" + dir_ + "/httpd\"\n");
    // Clears earlier messages so the search below sees only this role's output.
    out_.str("");
    RestoreWebServer web(context);
    web.setSettings(conf, {"10.0.0.1"}, "");
    web.setCheckers({dir_ + "/checker"});
    // restoreWebServer returns ROLE_FAILED when the checker refuses the merged file, puts the
    // original text back, and reports the checker's own output after its message.
    EXPECT_EQ(web.restoreWebServer(), ROLE_FAILED);
    EXPECT_EQ(readAll(conf), original);
    EXPECT_NE(out_.str().find("Apache configuration check failed, restored " + conf +
                              "\nInvalid command\n"),
              std::string::npos)
        << out_.str();
    // The service is called once, with "restart", even though the role failed.
    EXPECT_EQ(readAll(dir_ + "/restarts"), "restart\n");
}

TEST_F(TempFolder, EachLeftOutLineIsPrintedWithItsReason) {
    const std::string conf = dir_ + "/httpd.conf";
    write("httpd.conf", "User apache\n", 0640);
    write("set/web/domains/WebDomains", "site.test\n");
    // Three lines reach outside the configuration: an Include, a CustomLog continued with a
    // backslash and a CR onto a piped program, and a LoadFile ending in an escape character.
    write("set/web/domains/httpd.conf",
          "<VirtualHost 10.0.0.9:80>\n  ServerName site.test\n  Include " + dir_ +
              "/set/evil.conf\n  CustomLog \\\r\n    \"|/bin/sh\" combined\n"
              "  LoadFile /lib/x.so\x1b\n</VirtualHost>\n");
    RestoreContext context{reporter_, dir_ + "/set"};
    // The panel file does not exist; the merge still succeeds.
    context.panelConfFile = dir_ + "/no-Ovix.conf";
    RestoreWebServer web(context);
    web.setSettings(conf, {"10.0.0.1"}, "");
    ASSERT_TRUE(web.getWebDomains());
    ASSERT_TRUE(web.restoreWebsites());

    // Each left-out physical line is printed with its leading spaces, and both halves of the
    // continued CustomLog are reported. Control characters appear as backslash, x and two hex
    // digits, CR as x0D and escape as x1B, while a backslash already in the line is printed
    // unchanged.
    EXPECT_EQ(out_.str(), "Directive left out, it would read another file:   Include " + dir_ +
                              "/set/evil.conf\n"
                              "Directive left out, it would start a program:   CustomLog "
                              "\\\\x0D\n"
                              "Directive left out, it would start a program:     \"|/bin/sh\" "
                              "combined\n"
                              "Directive left out, it would read another file:   LoadFile "
                              "/lib/x.so\\x1B\n");
    // Only ServerName remains in the merged block.
    EXPECT_EQ(readAll(conf),
              "User apache\nNameVirtualHost 10.0.0.1:80\n<VirtualHost 10.0.0.9:80>\n"
              "  ServerName site.test\n</VirtualHost>\n");
}

TEST_F(TempFolder, LiveFilesReplacedWholeNeverThroughALink) {
    write("shadow", "root:*:1::::::\n", 0640);
    ASSERT_EQ(symlink((dir_ + "/shadow").c_str(), (dir_ + "/link").c_str()), 0);
    std::string content;
    // Both readWholeFile and replaceWholeFile refuse a symbolic link with ELOOP, leaving its
    // target untouched.
    EXPECT_EQ(readWholeFile(dir_ + "/link", content), ELOOP);
    EXPECT_EQ(replaceWholeFile(dir_ + "/link", "x"), ELOOP);
    // A folder is refused with EINVAL.
    EXPECT_EQ(readWholeFile(dir_, content), EINVAL);
    ASSERT_EQ(replaceWholeFile(dir_ + "/shadow", "root:*:1::::::\nowner1:h:2::::::\n"), 0);
    EXPECT_EQ(readAll(dir_ + "/shadow"), "root:*:1::::::\nowner1:h:2::::::\n");
    FileInfo info;
    ASSERT_EQ(readFileInfo(dir_ + "/shadow", info), 0);
    // The replaced file keeps the mode of the one it replaced.
    EXPECT_EQ(info.mode, 0640u);
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(dir_, names), 0);
    EXPECT_EQ(names, (Lines{"link", "shadow"}));  // no temporary file left
}
