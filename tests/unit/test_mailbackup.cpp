// The mail role's copy of the mail store beside the sets: what it keeps of a
// domain's folder per mail server, which domains it copies, and which
// problems of the copy fail the role (a stand-in copy tells them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backupmailserver.h"
#include "fileops.h"
#include "mirrorplan.h"
#include "reporter.h"
#include "sysutil.h"
#include "tempfolder.h"

namespace {

class MailCopyTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        store_ = path("store");
        ASSERT_EQ(mkdir(store_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("mailspace").c_str(), 0744), 0);
        mailspace_.reset(open(path("mailspace").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(mailspace_.valid());
    }

    // Writes store/<relative> with its folders.
    void put(const std::string& relative, const std::string& content) {
        const std::string file = store_ + "/" + relative;
        ASSERT_TRUE(makeDirectories(file.substr(0, file.rfind('/')), 0700));
        std::ofstream(file, std::ios::binary) << content;
    }

    // Refreshes the copy of domains; returns what refreshMailCopy returns.
    long long copy(const std::vector<std::string>& domains, const CopyFilter& filter,
                   const FolderCopier& copier = refreshFolderCopy) {
        LogFile log(path("mail.log"));
        Reporter reporter(printed_, &log);
        CopyStats stats;
        return refreshMailCopy(store_, mailspace_.get(), domains, filter, reporter, stats, copier);
    }

    // Everything below mailspace/<domain>, links marked "@".
    std::vector<std::string> copied(const std::string& domain) {
        std::vector<std::string> entries;
        walkTree(path("mailspace/" + domain), [&](const TreeEntry& entry) {
            entries.push_back(entry.path + (entry.info.type == FileType::Symlink ? "@" : ""));
            return true;
        });
        return entries;
    }

    std::string store_;
    UniqueFd mailspace_;
    std::ostringstream printed_;
};

// What each mail server keeps in a domain's folder, and what of it reaches
// the copy: qmail's own files of the domain stay out, messages, mailbox
// dot folders and links come along (a link as a link).
TEST_F(MailCopyTest, KeepsEachDomainsMessagesAndLeavesOutTheDomainsOwnFiles) {
    put("site.test/alice/Maildir/cur/1.host:2,S", "read\n");
    put("site.test/alice/Maildir/new/2.host", "new\n");
    put("site.test/alice/Maildir/.Sent/cur/3.host:2,S", "sent\n");
    put("site.test/alice/.qmail", "&bob@site.test\n");
    put("site.test/mail/inbox/carol", "From x\n\nmbox\n");
    put("site.test/vpasswd", "alice:$1$x:1:0::/x:NOQUOTA\n");
    put("site.test/vpasswd.cdb", "cdb");
    put("site.test/.qmail-default", "| vdelivermail\n");
    ASSERT_EQ(symlink("/etc", (store_ + "/site.test/alice/Maildir/etc").c_str()), 0);
    ASSERT_EQ(symlink("/etc/shadow", (store_ + "/site.test/shadow").c_str()), 0);
    const std::vector<std::string> messages = {
        "alice",
        "alice/.qmail",
        "alice/Maildir",
        "alice/Maildir/.Sent",
        "alice/Maildir/.Sent/cur",
        "alice/Maildir/.Sent/cur/3.host:2,S",
        "alice/Maildir/cur",
        "alice/Maildir/cur/1.host:2,S",
        "alice/Maildir/etc@",
        "alice/Maildir/new",
        "alice/Maildir/new/2.host",
        "mail",
        "mail/inbox",
        "mail/inbox/carol",
    };
    std::vector<std::string> withFiles = messages;
    withFiles.insert(withFiles.end(), {"shadow@", "vpasswd", "vpasswd.cdb"});
    struct Case {
        MailKind kind;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{MailKind::QMail, messages}, Case{MailKind::Postfix, withFiles},
                          Case{MailKind::Sendmail, withFiles}}) {
        Command("rm").args({"-rf", "--", path("mailspace/site.test")}).run();
        EXPECT_EQ(copy({"site.test"}, mailCopyFilter(c.kind)), 0);
        EXPECT_EQ(copied("site.test"), c.expected) << static_cast<int>(c.kind);
        EXPECT_EQ(read("mailspace/site.test/alice/Maildir/.Sent/cur/3.host:2,S"), "sent\n");
    }
    struct stat st;
    ASSERT_EQ(stat(path("mailspace/site.test").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0744u);  // a folder of the backup location
}

TEST_F(MailCopyTest, DomainsWithoutAFolderOrAUsableNameAreNotCopied) {
    put("site.test/alice/cur/1", "x");
    LogFile log(path("mail.log"));
    Reporter reporter(printed_, &log);
    long long refused = 0;
    const std::vector<std::string> kept = mailStoreDomains(
        store_, {"site.test", "../etc", "gone.test", "bad\nname", ".", ""}, reporter, refused);
    EXPECT_EQ(kept, std::vector<std::string>{"site.test"});
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(read("mail.log"),
              "Mail domain not copied, its name cannot be a folder name: ../etc\n"
              "No mail folder for domain, nothing copied: " +
                  store_ +
                  "/gone.test\n"
                  "Mail domain not copied, its name cannot be a folder name: bad\\x0Aname\n"
                  "Mail domain not copied, its name cannot be a folder name: .\n"
                  "Mail domain not copied, its name cannot be a folder name: \n");
    // The copy itself refuses such a name too.
    EXPECT_EQ(copy({"../etc"}, CopyFilter()), 1);
    EXPECT_FALSE(pathExists(path("etc")));
}

// Messages are renamed (their flags) and deleted while the copy runs: what
// vanished is logged and the copy counts as complete; what failed does not.
TEST_F(MailCopyTest, VanishedMessagesAreToldAndDoNotFailTheCopy) {
    struct Case {
        CopyProblem problem;  // what the stand-in copy tells
        int error;
        int returned;  // what the stand-in copy returns
        long long notCopied;
        std::string logged;
    };
    const std::string source = store_ + "/site.test";
    const Case cases[] = {
        {CopyProblem::Vanished, ENOENT, 0, 0,
         "Mail message vanished while it was backed up: " + source + "/alice/cur/1:2,S\n"},
        {CopyProblem::Special, 0, 0, 0,
         "Not a file, folder or link, not backed up: " + source + "/alice/cur/1:2,S\n"},
        {CopyProblem::Failed, EACCES, 0, 1,
         "Cannot back up mail " + source + "/alice/cur/1:2,S: Permission denied\n"},
        {CopyProblem::Vanished, ENOENT, ENOENT, 0,
         "Mail message vanished while it was backed up: " + source +
             "/alice/cur/1:2,S\nNo mail folder for domain, nothing copied: " + source + "\n"},
        {CopyProblem::Vanished, ENOENT, EACCES, 1,
         "Mail message vanished while it was backed up: " + source +
             "/alice/cur/1:2,S\nCannot read the mail folder " + source + ": Permission denied\n"},
    };
    for (const Case& c : cases) {
        unlink(path("mail.log").c_str());
        std::string called;
        auto standIn = [&](const std::string& from, int destination, const CopyFilter&, CopyStats&,
                           const CopyProblemHandler& onProblem) {
            called = from;
            EXPECT_GE(destination, 0);
            onProblem(c.problem, "alice/cur/1:2,S", c.error);
            return c.returned;
        };
        EXPECT_EQ(copy({"site.test"}, CopyFilter(), standIn), c.notCopied) << c.logged;
        EXPECT_EQ(called, source);
        EXPECT_EQ(read("mail.log"), c.logged);
    }
}

// Domains are copied a few at a time; what each tells is logged whole and
// in the order of the list, whichever copy ends first.
TEST_F(MailCopyTest, DomainsCopiedTogetherAreToldInTheirOrder) {
    const std::vector<std::string> domains = {"a.test", "b.test", "c.test", "d.test"};
    auto standIn = [&](const std::string& from, int, const CopyFilter&, CopyStats& stats,
                       const CopyProblemHandler& onProblem) {
        const std::string domain = from.substr(from.rfind('/') + 1);
        // The first domains take longest.
        usleep(static_cast<useconds_t>(('e' - domain[0]) * 20000));
        onProblem(CopyProblem::Vanished, "x/cur/1", ENOENT);
        onProblem(CopyProblem::Failed, "x/cur/2", EIO);
        ++stats.filesCopied;
        return 0;
    };
    EXPECT_EQ(copy(domains, CopyFilter(), standIn), 4);
    std::string expected;
    for (const std::string& domain : domains) {
        const std::string source = store_ + "/" + domain;
        expected += "Mail message vanished while it was backed up: " + source + "/x/cur/1\n" +
                    "Cannot back up mail " + source + "/x/cur/2: Input/output error\n";
    }
    EXPECT_EQ(read("mail.log"), expected);
}

// The run's journal: what fails the copy (and so the role) is a failure
// line, what it passes over as it should is a warning, never both.
TEST_F(MailCopyTest, FailuresAndPassedOverEntriesReachTheRunJournal) {
    using Lines = std::vector<std::string>;
    put("site.test/alice/cur/1", "x");
    const std::string source = store_ + "/site.test";
    ASSERT_EQ(symlink("/etc/shadow", (source + "/alice/link").c_str()), 0);
    // The copy of site.test by a stand-in that tells problem about
    // alice/cur/2 and returns returned; its lines are told on another
    // thread and replayed.
    auto copyTelling = [&](CopyProblem problem, int error, int returned) {
        return [=](Reporter& reporter) {
            CopyStats stats;
            refreshMailCopy(store_, mailspace_.get(), {"site.test"}, CopyFilter(), reporter, stats,
                            [=](const std::string&, int, const CopyFilter&, CopyStats&,
                                const CopyProblemHandler& onProblem) {
                                onProblem(problem, "alice/cur/2", error);
                                return returned;
                            });
        };
    };
    const std::string vanished =
        "Mail message vanished while it was backed up: " + source + "/alice/cur/2";
    struct Case {
        const char* what;
        std::function<void(Reporter&)> run;
        Lines failures;
        Lines warnings;
    };
    const Case cases[] = {
        {"a message renamed meanwhile",
         copyTelling(CopyProblem::Vanished, ENOENT, 0),
         {},
         {vanished}},
        {"a pipe among the messages",
         copyTelling(CopyProblem::Special, 0, 0),
         {},
         {"Not a file, folder or link, not backed up: " + source + "/alice/cur/2"}},
        {"a message not read",
         copyTelling(CopyProblem::Failed, EACCES, 0),
         {"Cannot back up mail " + source + "/alice/cur/2: Permission denied"},
         {}},
        {"a domain's folder not read",
         copyTelling(CopyProblem::Vanished, ENOENT, EIO),
         {"Cannot read the mail folder " + source + ": Input/output error"},
         {vanished}},
        {"domains refused or without a folder",
         [&](Reporter& reporter) {
             long long refused = 0;
             mailStoreDomains(store_, {"../etc", "gone.test"}, reporter, refused);
         },
         {"Mail domain not copied, its name cannot be a folder name: ../etc"},
         {"No mail folder for domain, nothing copied: " + store_ + "/gone.test"}},
        {"the mirror's listing",
         [&](Reporter& reporter) {
             UniqueFd root;
             LocalTree tree;
             listLocalTree(source, CopyFilter(), &reporter, root, tree);
             listLocalTree(store_ + "/gone.test", CopyFilter(), &reporter, root, tree);
         },
         {"Cannot Open Stream with " + store_ + "/gone.test"},
         {"Link not sent to the FTP server: /alice/link"}},
    };
    for (const Case& c : cases) {
        std::ostringstream printed;
        Reporter reporter(printed);
        RunJournal journal;
        reporter.setJournal(&journal);
        c.run(reporter);
        EXPECT_EQ(journal.failures, c.failures) << c.what;
        EXPECT_EQ(journal.warnings, c.warnings) << c.what;
    }
}

}  // namespace
