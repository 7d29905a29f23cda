// The qmail branch of the mail restore: the text of qmail's and vpopmail's
// files, and mailboxes restored into a temporary vpopmail tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "command.h"
#include "fileops.h"
#include "filetext.h"
#include "qmailfiles.h"
#include "reporter.h"
#include "restoremailserver.h"

namespace {

// The user is the text before the first colon, and the password is the text between the first and
// second colons. With no colon at all, both come back empty. The outputs start as "x" and "y" so
// each case shows they are overwritten.
TEST(QMailFiles, GetLoginTakesTheFirstTwoFields) {
    struct Case {
        const char* record;
        const char* user;
        const char* password;
    } cases[] = {
        {"alice:$1$ab$xyz:7:8:Alice:/old/alice:5000000S", "alice", "$1$ab$xyz"},
        {"bob:pw:", "bob", "pw"},
        {"carol:", "carol", ""},  // a single ":": no password
        {"dave", "", ""},         // no ":": nothing
        {":pw:1", "", "pw"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string user = "x", password = "y";
        RestoreMailServer::getLogin(c.record, user, password);
        EXPECT_EQ(user, c.user) << c.record;
        EXPECT_EQ(password, c.password) << c.record;
    }
}

// The expected strings fix every field and separator of the texts written into the mail server's
// files. The mailbox path in a vpasswd line is the domain folder plus the user name.
TEST(QMailFiles, LinesWritten) {
    EXPECT_EQ(vpasswdLine("/home/vpopmail/domains/site.test", "alice", "$1$ab$xyz"),
              "alice:$1$ab$xyz:1:0:alice:/home/vpopmail/domains/site.test/alice:NOQUOTA\n");
    EXPECT_EQ(qmailDefaultDelivery("/home/vpopmail"),
              "| /home/vpopmail/bin/vdelivermail '' bounce-no-mailbox");
    EXPECT_EQ(assignEntry("site.test", 89, 89, "/home/vpopmail/domains/site.test"),
              "+site.test-:site.test:89:89:/home/vpopmail/domains/site.test:-::");
    EXPECT_EQ(virtualDomainLine("site.test"), "site.test:site.test");
}

// A domain whose name begins another's is not hidden by it.
TEST(QMailFiles, DomainsAndUsersMatchWhole) {
    // None of these lines counts as site.test: one is a longer domain that begins with it, one
    // starts with '=' instead of '+', and one lacks the "+" prefix. A domain matches only in an
    // entry of the form "+name-:".
    const std::string assign =
        "+site.test.org-:site.test.org:89:89:/v/domains/site.test.org:-::\n"
        "=site.test-:site.test:89:89:/v:-::\n"
        "site.test-:x\n"
        ".";
    EXPECT_FALSE(assignHasDomain(assign, "site.test"));
    EXPECT_TRUE(assignHasDomain(assign, "site.test.org"));
    EXPECT_FALSE(assignHasDomain(assign, "site.test.or"));
    EXPECT_TRUE(assignHasDomain("+site.test-:site.test:1:2:/v:-::\n.", "site.test"));
    EXPECT_FALSE(assignHasDomain("+site.test\n.", "site.test"));  // no "-:"

    // Here a domain matches only as the whole text before a line's ':'.
    const std::string map = "site.test.org:site.test.org\nsite.test\nother.test:site.test\n";
    EXPECT_FALSE(virtualDomainsHasDomain(map, "site.test"));  // prefix, and a line without ":"
    EXPECT_TRUE(virtualDomainsHasDomain(map, "other.test"));
    EXPECT_TRUE(virtualDomainsHasDomain("a.test:x\nsite.test:site.test", "site.test"));

    // holdsLine compares whole lines, and the last line counts even without a line end.
    EXPECT_FALSE(holdsLine("site.test.org\nsite.testx\n", "site.test"));
    EXPECT_TRUE(holdsLine("a.test\nsite.test", "site.test"));
    EXPECT_FALSE(holdsLine("", "site.test"));

    // A user matches only as the whole first field before a ':'. A bare "alice" line with no colon
    // does not count.
    EXPECT_FALSE(vpasswdHasUser("alice2:pw:1:0::/x:NOQUOTA\nalice\n", "alice"));
    EXPECT_TRUE(vpasswdHasUser("bob:pw\nalice:pw:1:0::/x:NOQUOTA\n", "alice"));
}

// The entry goes just before the first line that is a lone dot. Empty lines are dropped, and a dot
// is added when the text has none. Each result ends with the dot and no line end.
TEST(QMailFiles, AssignmentEntryStandsBeforeTheClosingLine) {
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {"", "+E\n."},  // a missing file
        {"+a-:a:1:1:/a:-::\n.\n", "+a-:a:1:1:/a:-::\n+E\n."},
        {"+a-:a:1:1:/a:-::\n\n.", "+a-:a:1:1:/a:-::\n+E\n."},  // empty lines left out
        {"+a-:a:1:1:/a:-::\n", "+a-:a:1:1:/a:-::\n+E\n."},     // no closing line: one is added
        {"+a\n.\n+b\n.\n", "+a\n+E\n.\n+b\n."},                // only the first closing line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assignWithEntry(c.content, "+E"), c.expected) << c.content;
    }
    // A missing final line end is supplied before the new line is appended, so "x" becomes
    // "x\na\n".
    EXPECT_EQ(withLineAdded("", "a"), "a\n");
    EXPECT_EQ(withLineAdded("x", "a"), "x\na\n");
    EXPECT_EQ(withLineAdded("x\n", "a"), "x\na\n");
}

TEST(QMailFiles, NamesThatCannotBeFolders) {
    // A domain name is refused when it is empty, "." or "..", or holds '/', ':', a control
    // character or DEL.
    for (const char* bad : {"", ".", "..", "a/b", "/", "a\nb", "a\tb", "a\x7f", "a:b"}) {
        EXPECT_FALSE(isMailDomainName(bad)) << visibleName(bad);
    }
    // A mailbox name is refused for the same path reasons, and also when it is the name of one of
    // the domain folder's own files, vpasswd, vpasswd.cdb or a .qmail- file.
    for (const char* bad : {"", ".", "..", "a/b", "a\rb", "vpasswd", "vpasswd.cdb", ".qmail-x"}) {
        EXPECT_FALSE(isMailboxName(bad)) << visibleName(bad);
    }
    EXPECT_TRUE(isMailDomainName("xn--caf-dma.test"));
    EXPECT_TRUE(isMailboxName("first.last-1"));
    // Control bytes become \xNN with upper-case hex, so a refused name prints as one line.
    EXPECT_EQ(visibleName("a\nb\x1b"), "a\\x0Ab\\x1B");
}

// Each test gets its own temporary tree: a domain folder for site.test and a sibling folder
// outside the mail tree, removed whole on teardown. Reporter output is kept in out_ so messages
// can be searched.
class QMailMailbox : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ovix-qmail-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        vpop_ = dir_ + "/vpopmail";
        domain_ = vpop_ + "/domains/site.test";
        ASSERT_EQ(Command("mkdir").args({"-p", domain_, dir_ + "/outside"}).run(), 0);
    }
    void TearDown() override { Command("rm").args({"-rf", "--", dir_}).run(); }

    // A new RestoreMailServer is built for each call, so repeated calls share only what is on
    // disk. The tests expect 1 for a restored mailbox and 0 for a refused one.
    int restoreUser(const std::string& user, const std::string& domain = "site.test") {
        RestoreMailServer mail(RestoreContext{reporter_, dir_ + "/set"});
        return mail.restoreQMailUser(vpop_, domain, user, "$1$ab$xyz");
    }
    std::string read(const std::string& path) {
        std::string content;
        readWholeFile(path, content);
        return content;
    }
    mode_t modeOf(const std::string& path) {
        struct stat st = {};
        // lstat reports a link's own mode, not its target's. If the call fails, st stays zeroed
        // and the mode is 0.
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    std::ostringstream out_;
    Reporter reporter_{out_};
    std::string dir_, vpop_, domain_;
};

// A repeated restore must not add a second vpasswd line, and alice2 must not be taken for alice.
// vpasswd stays at 0600 and every mailbox folder at 0700.
TEST_F(QMailMailbox, MailboxAndPasswordLineOnceOnly) {
    ASSERT_EQ(restoreUser("alice"), 1);
    ASSERT_EQ(restoreUser("alice"), 1);
    ASSERT_EQ(restoreUser("alice2"), 1);
    EXPECT_EQ(read(domain_ + "/vpasswd"),
              "alice:$1$ab$xyz:1:0:alice:" + domain_ + "/alice:NOQUOTA\n" +
                  "alice2:$1$ab$xyz:1:0:alice2:" + domain_ + "/alice2:NOQUOTA\n");
    EXPECT_EQ(modeOf(domain_ + "/vpasswd"), 0600u);
    for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
        EXPECT_EQ(modeOf(domain_ + "/alice" + sub), 0700u) << sub;
    }
    // No vpopmail account on this machine: said on each call, owners kept.
    EXPECT_NE(out_.str().find("System user missing, ownership not set for: vpopmail"),
              std::string::npos);
}

TEST_F(QMailMailbox, PasswordFileWithoutLastLineEndGetsOne) {
    // Without the missing line end being added, the new record would run on from bob's line.
    std::ofstream(domain_ + "/vpasswd") << "bob:pw:1:0:bob:/x:NOQUOTA";
    ASSERT_EQ(restoreUser("alice"), 1);
    EXPECT_EQ(read(domain_ + "/vpasswd"), "bob:pw:1:0:bob:/x:NOQUOTA\nalice:$1$ab$xyz:1:0:alice:" +
                                              domain_ + "/alice:NOQUOTA\n");
}

// Links planted in the domain folder lead nothing out of it.
TEST_F(QMailMailbox, LinksAreNotFollowed) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
    // A link standing where the mailbox folder belongs is refused with 0 rather than restored
    // through into the outside folder.
    ASSERT_EQ(symlink(outside.c_str(), (domain_ + "/carol").c_str()), 0);
    EXPECT_EQ(restoreUser("carol"), 0);
    EXPECT_NE(out_.str().find("Not a real folder, left alone: " + domain_ + "/carol"),
              std::string::npos);

    // A link inside a mailbox: neither its target's mode nor its content
    // changes.
    ASSERT_EQ(restoreUser("dave"), 1);
    // The second restore of dave walks the existing Maildir. The link inside it must be left
    // alone, so the outside folder and file keep 0755 and 0644 rather than getting mailbox modes.
    ASSERT_EQ(symlink(outside.c_str(), (domain_ + "/dave/Maildir/new/link").c_str()), 0);
    std::ofstream(outside + "/file") << "x";
    ASSERT_EQ(chmod((outside + "/file").c_str(), 0644), 0);
    ASSERT_EQ(restoreUser("dave"), 1);
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(modeOf(outside + "/file"), 0644u);

    // A password file that is a link is not written through.
    ASSERT_EQ(unlink((domain_ + "/vpasswd").c_str()), 0);
    // With vpasswd a link to the outside file, the restore fails. The target keeps its single "x",
    // and no other file appears beside it.
    ASSERT_EQ(symlink((outside + "/file").c_str(), (domain_ + "/vpasswd").c_str()), 0);
    EXPECT_EQ(restoreUser("erin"), 0);
    EXPECT_EQ(read(outside + "/file"), "x");
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(outside, names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"file"});
}

TEST_F(QMailMailbox, NamesThatCannotBeFoldersAreRefused) {
    // ".." and "a/b" as mailbox names, and ".." or a climbing path as domain names, are all
    // refused before anything is written. So no vpasswd appears in the domain folder or in the
    // domains folder above it.
    EXPECT_EQ(restoreUser(".."), 0);
    EXPECT_EQ(restoreUser("a/b"), 0);
    EXPECT_EQ(restoreUser("alice", "../../outside"), 0);
    EXPECT_EQ(restoreUser("alice", ".."), 0);
    EXPECT_NE(out_.str().find("Mailbox refused, its name cannot be a folder name: ..\n"),
              std::string::npos);
    EXPECT_NE(out_.str().find("Mail domain refused, its name cannot be a folder name: ..\n"),
              std::string::npos);
    EXPECT_FALSE(access((domain_ + "/vpasswd").c_str(), F_OK) == 0);
    EXPECT_FALSE(access((vpop_ + "/domains/vpasswd").c_str(), F_OK) == 0);
}

}  // namespace
