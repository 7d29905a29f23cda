// The mail roles' text work: which mail server, account lines, the group id
// of the mail users, the linuxconf filter and merge, mailbox home folders
// and the one-in-twenty rule.
#include <gtest/gtest.h>

#include "mailaccounts.h"
#include "mailtext.h"

// Only the exact lowercase names match. Other capitalisation, a trailing space, the empty string
// and any other name all fall back to Sendmail.
TEST(MailKind, ExactNamesOnly) {
    EXPECT_EQ(mailKindOf("qmail"), MailKind::QMail);
    EXPECT_EQ(mailKindOf("postfix"), MailKind::Postfix);
    for (const char* other : {"Postfix", "QMail", "sendmail", "", "postfix "}) {
        EXPECT_EQ(mailKindOf(other), MailKind::Sendmail) << other;
    }
}

TEST(MailAccounts, FirstGroupIdSkipsShortLines) {
    std::string gid;
    // Lines with fewer than four fields, such as the empty line and "a:b:c", are skipped. The
    // first line that has a fourth field gives it, so the result is alice's 105, not bob's 106.
    EXPECT_TRUE(
        firstAccountGroupId("\na:b:c\nalice:x:1001:105:Alice:/h:/bin/false\n"
                            "bob:x:1002:106:Bob:/h:/bin/false\n",
                            gid));
    EXPECT_EQ(gid, "105");
    EXPECT_TRUE(firstAccountGroupId("a:b:c:\n", gid));  // an empty fourth field counts
    EXPECT_EQ(gid, "");
    // No line reaches a fourth field, so nothing is found.
    EXPECT_FALSE(firstAccountGroupId("a:b:c\n\n", gid));
    EXPECT_FALSE(firstAccountGroupId("", gid));
}

TEST(MailAccounts, RewriteGroupIds) {
    struct Case {
        const char* line;
        GroupRewrite rewrite;
        const char* out;  // nullptr: not an account line
    };
    // The cases fit this reading: a group id equal to the first value becomes the second, and any
    // other becomes the third. An empty replacement leaves the id as it was.
    const Case cases[] = {
        {"alice:x:1001:105:A:/var/spool/vmail/s.test/alice:/bin/false",
         {"105", "8", "1200"},
         "alice:x:1001:8:A:/var/spool/vmail/s.test/alice:/bin/false"},
        {"bob:x:1002:300:B:/h:/bin/false", {"105", "8", "1200"}, "bob:x:1002:1200:B:/h:/bin/false"},
        // A missing group keeps the backed-up id.
        {"bob:x:1002:300:B:/h:/bin/false", {"105", "8", ""}, "bob:x:1002:300:B:/h:/bin/false"},
        {"alice:x:1001:105:A:/h:/bin/false",
         {"105", "", "1200"},
         "alice:x:1001:105:A:/h:/bin/false"},
        // Fields past the seventh are dropped; fewer than seven: no line.
        {"c:x:1:105:C:/h:/sh:extra", {"105", "8", "9"}, "c:x:1:8:C:/h:/sh"},
        {"d:x:1:105:D:/h", {"105", "8", "9"}, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string home;
        // True only for lines with at least seven fields. Only then is out compared.
        EXPECT_EQ(rewriteAccountLine(c.line, c.rewrite, out, home), c.out != nullptr) << c.line;
        if (c.out != nullptr) {
            EXPECT_EQ(out, c.out);
        }
    }
    std::string out;
    std::string home;
    // home receives the sixth field as written, trailing slash included.
    ASSERT_TRUE(rewriteAccountLine("a:x:1:2:A:/var/spool/vmail/d/a/:/bin/false", {}, out, home));
    EXPECT_EQ(home, "/var/spool/vmail/d/a/");
}

TEST(MailText, HomeFolderMustLieInTheDomainSpool) {
    // A home must lie below /var/spool/vmail/<domain>/ with at least one more component. The
    // domain folder itself, a longer domain with the same prefix, and ".", ".." or empty
    // components are refused.
    const std::pair<const char*, bool> cases[] = {
        {"/var/spool/vmail/site.test/alice", true},
        {"/var/spool/vmail/site.test/alice/", true},
        {"/var/spool/vmail/site.test/mail/home/alice", true},
        {"/var/spool/vmail/site.test/", false},
        {"/var/spool/vmail/site.test", false},
        {"/var/spool/vmail/site.test.org/alice", false},
        {"/var/spool/vmail/other.test/alice", false},
        {"/var/spool/vmail/site.test/../../../../etc", false},
        {"/var/spool/vmail/site.test/./alice", false},
        {"/var/spool/vmail/site.test//alice", false},
        {"/etc", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMailHomeOf(c.first, "site.test"), c.second) << c.first;
    }
    // An empty domain is refused, even though the text would otherwise fit with the doubled slash.
    EXPECT_FALSE(isMailHomeOf("/var/spool/vmail//alice", ""));
}

TEST(MailText, OneDomainInTwentyMayFail) {
    const struct {
        int count, failures;
        bool done;
    } cases[] = {{0, 0, true},  {19, 0, true},  {19, 1, false}, {20, 1, true},
                 {25, 1, true}, {39, 2, false}, {40, 2, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(virtualDomainsRestored(c.count, c.failures), c.done)
            << c.count << " " << c.failures;
    }
}

namespace {

// Each index line opens a domain's block of settings. shop.test has only two of them because the
// file ends there.
const std::vector<std::string> kSetConf = {
    "[general]", "hostname = old",  "[vdomain]",       "index site.test", "a = 1",
    "b = 2",     "c = 3",           "index blog.test", "a = 4",           "b = 5",
    "c = 6",     "index shop.test", "a = 7",           "b = 8",  // cut short by the end of the file
};

}  // namespace

TEST(Linuxconf, DomainsAfterTheSectionOnly) {
    bool seen = false;
    // Only index lines after the header count, and the header matches in any case. The text after
    // "index " is kept as is, so a second space stays in the name, while "noindex" is not a
    // domain.
    EXPECT_EQ(linuxconfDomains({"index early.test", "[VDomain]", "index a.test", "x = 1", "noindex",
                                "index  b.test"},
                               seen),
              (std::vector<std::string>{"a.test", " b.test"}));
    EXPECT_TRUE(seen);
    // Without the header, nothing is taken and seen turns false.
    EXPECT_TRUE(linuxconfDomains({"index a.test"}, seen).empty());
    EXPECT_FALSE(seen);
}

TEST(Linuxconf, MergeIntoAFileWithASection) {
    const std::vector<std::string> live = {"[general]",       "hostname = new", "[vdomain]",
                                           "index kept.test", "a = 0",          "b = 0",
                                           "c = 0",           "[other]",        "x = 1"};
    // The chosen domains' blocks from the set go right after the live header, ahead of the live
    // file's own entries. site.test was not chosen, so it is not copied, and every other live line
    // stays where it was.
    EXPECT_EQ(mergeLinuxconf(live, kSetConf, {"blog.test", "shop.test"}),
              "[general]\nhostname = new\n[vdomain]\n"
              "index blog.test\na = 4\nb = 5\nc = 6\n"
              "index shop.test\na = 7\nb = 8\n"
              "index kept.test\na = 0\nb = 0\nc = 0\n[other]\nx = 1\n");
}

TEST(Linuxconf, MergeIntoAFileWithoutASection) {
    // When the live file has no header, one is appended at its end, followed by the blocks. Empty
    // inputs give the header alone.
    EXPECT_EQ(mergeLinuxconf({"[general]", "hostname = new"}, kSetConf, {"site.test"}),
              "[general]\nhostname = new\n[vdomain]\nindex site.test\na = 1\nb = 2\nc = 3\n");
    EXPECT_EQ(mergeLinuxconf({}, kSetConf, {}), "[vdomain]\n");
    // A section line at the very end is not written twice.
    EXPECT_EQ(mergeLinuxconf({"[vdomain]"}, kSetConf, {"shop.test"}),
              "[vdomain]\nindex shop.test\na = 7\nb = 8\n");
}

TEST(Linuxconf, NonEmptyLines) {
    // Empty lines are dropped, and the last line needs no newline.
    EXPECT_EQ(nonEmptyLines("a\n\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(nonEmptyLines("\n\n").empty());
}
