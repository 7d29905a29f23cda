// The mail restore's messages: where the mailspace beside a set is, what
// becomes of a name the live folder holds already, and a copy into a live
// folder that took new mail since the reinstall.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "fileops.h"
#include "mailmessages.h"
#include "reporter.h"
#include "sysutil.h"
#include "tempfolder.h"

namespace {

// The set path may end in one or more slashes, hold doubled slashes, be relative or sit at the
// root. In each case the mailspace is the set's sibling named mailspace, with doubled slashes
// collapsed, and a bare set name gives a bare "mailspace".
TEST(MailMessages, MailspaceLiesBesideTheSet) {
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/backups/OvixBackup-1-1-25", "/srv/backups/mailspace"},
        {"/srv/backups/OvixBackup-1-1-25/", "/srv/backups/mailspace"},
        {"/srv/backups//OvixBackup-1-1-25//", "/srv/backups/mailspace"},
        {"/OvixBackup-1-1-25", "/mailspace"},
        {"backups/OvixBackup-1-1-25", "backups/mailspace"},
        {"OvixBackup-1-1-25", "mailspace"},
    };
    for (const auto& [set, mailspace] : cases) {
        EXPECT_EQ(mailspaceBeside(set), mailspace) << set;
    }
}

// Only the type bits (plus 0600), the size and the modification second are filled in. Every other
// field is zero, so the cases differ only where they mean to.
struct stat fileOf(off_t size, time_t modified, mode_t kind = S_IFREG) {
    struct stat st = {};
    st.st_mode = kind | 0600;
    st.st_size = size;
    st.st_mtim.tv_sec = modified;
    return st;
}

TEST(MailMessages, TakenNamesKeepWhatTheLiveServerHolds) {
    // Stands for the backed-up copy: a 120-byte regular file modified at 1700000000. Each mbox
    // case is judged by comparing the live file's type, size and time against it.
    const struct stat backup = fileOf(120, 1700000000);
    struct Case {
        const char* path;
        struct stat existing;
        bool backupKnown;
        TakenName expected;
    };
    // A path with a cur, new or tmp component counts as Maildir, but "curious" does not. For
    // mboxes, a live link never matches the regular backup, even when its size and time do. With
    // no backup known, there is nothing to match, so Beside.
    const Case cases[] = {
        // Maildir messages: the live one stays, whatever it holds.
        {"alice/cur/1.host:2,S", fileOf(0, 1), true, TakenName::Keep},
        {"alice/new/2.host", fileOf(5, 1), true, TakenName::Keep},
        {"tmp/3.host", fileOf(5, 1), false, TakenName::Keep},
        {"alice/.Sent/cur/4.host:2,S", fileOf(9, 1), true, TakenName::Keep},
        // mboxes: an empty one is replaced, one with mail gets the backup's
        // beside it, the backup's own (restored before) stays.
        {"mail/inbox/alice", fileOf(0, 1800000000), true, TakenName::Replace},
        {"mail/inbox/alice", fileOf(300, 1800000000), true, TakenName::Beside},
        {"mail/inbox/alice", fileOf(120, 1800000000), true, TakenName::Beside},
        {"mail/inbox/alice", fileOf(120, 1700000000), true, TakenName::Keep},
        {"mail/inbox/alice", fileOf(120, 1700000000), false, TakenName::Beside},
        {"cur", fileOf(120, 1700000000), true, TakenName::Keep},  // an mbox named "cur"
        {"curious/alice", fileOf(7, 1), true, TakenName::Beside},
        {"mail/inbox/alice", fileOf(0, 1, S_IFLNK), true, TakenName::Beside},
        {"mail/inbox/alice", fileOf(120, 1700000000, S_IFLNK), true, TakenName::Beside},
        // A link restored before (same kind, size, time) stays.
        {".Evil", fileOf(120, 1700000000, S_IFLNK), false, TakenName::Beside},
    };
    // Here the backup is itself a link of the same size and time. The live link is then taken as
    // restored earlier and kept, unlike the same link with no backup in the table.
    const struct stat link = fileOf(120, 1700000000, S_IFLNK);
    EXPECT_EQ(takenMailName(".Evil", fileOf(120, 1700000000, S_IFLNK), &link), TakenName::Keep);
    for (const Case& c : cases) {
        // Several cases share a path, so the failure message also prints the live size to tell
        // them apart.
        EXPECT_EQ(takenMailName(c.path, c.existing, c.backupKnown ? &backup : nullptr), c.expected)
            << c.path << " " << c.existing.st_size;
    }
}

// Each test gets a set folder under backups and a live spool whose site.test folder belongs to
// 5001:5002. SetUp does not create the mailspace; tests that need one make it with backedUp.
class MailMessagesCopy : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        set_ = path("backups/OvixBackup-1-1-25");
        live_ = path("spool");
        ASSERT_TRUE(makeDirectories(set_, 0744));
        ASSERT_TRUE(makeDirectories(live_ + "/site.test", 0775));
        // Giving a file to another uid needs privilege, so these tests expect to run with it.
        ASSERT_EQ(chown((live_ + "/site.test").c_str(), 5001, 5002), 0);
    }

    void put(const std::string& file, const std::string& content, time_t modified = 0) {
        // Everything before the last slash is made first, so a file can be dropped at any depth.
        ASSERT_TRUE(makeDirectories(file.substr(0, file.rfind('/')), 0700));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before utimensat sets the times.
        std::ofstream(file, std::ios::binary) << content;
        // A zero time leaves the write time. Otherwise both the access and the modification time
        // are set to that second.
        if (modified != 0) {
            const struct timespec times[2] = {{modified, 0}, {modified, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
    }
    void backedUp(const std::string& relative, const std::string& content, time_t modified = 0) {
        // Lands under backups/mailspace, the sibling that mailspaceBeside gives for the set.
        put(path("backups/mailspace/" + relative), content, modified);
    }
    void arrived(const std::string& relative, const std::string& content) {
        // Stands for mail delivered to the live spool after the reinstall.
        put(live_ + "/" + relative, content);
    }

    // Opens the mailspace and copies its folder of site.test into the live
    // one; what was printed goes to printed_.
    bool restore(const std::string& liveRel = "site.test") {
        Reporter reporter(printed_);
        // A fresh MailMessages on each call, so a second restore carries nothing over from the
        // first.
        MailMessages messages(set_, reporter);
        return messages.open() && messages.copy("site.test", live_, liveRel);
    }

    std::string set_, live_;
    std::ostringstream printed_;
};

TEST_F(MailMessagesCopy, NewMailStaysAndTheBackupComesBackAroundIt) {
    // Message 1 also arrives live and must stay live; message 2 exists only in the backup and is
    // copied with its mode and time.
    backedUp("site.test/alice/cur/1.host:2,S", "backed up\n", 1600000000);
    backedUp("site.test/alice/cur/2.host:2,S", "second\n", 1600000001);
    backedUp("site.test/alice/.Sent/cur/3.host:2,S", "sent\n");
    // alice's live mbox holds new mail, so the backup goes beside it. bob's live mbox is empty, so
    // it is replaced. carol has no live mbox, so hers is simply copied.
    backedUp("site.test/mail/inbox/alice", "From a\n\nold\n", 1600000002);
    backedUp("site.test/mail/inbox/bob", "From b\n\nold\n");
    backedUp("site.test/mail/inbox/carol", "From c\n\nold\n", 1600000003);
    // The backup holds a link to a file outside; it must come back as a link, not as the file's
    // content.
    ASSERT_EQ(symlink("/etc/shadow", path("backups/mailspace/site.test/alice/cur/link").c_str()),
              0);
    // What arrived after the reinstall, before the restore.
    arrived("site.test/alice/cur/1.host:2,S", "arrived\n");
    arrived("site.test/mail/inbox/alice", "From n\n\nnew\n");
    arrived("site.test/mail/inbox/bob", "");
    // The live mailboxes are their owner's.
    ASSERT_EQ(Command("chown").args({"-R", "5001:5002", "--", live_ + "/site.test"}).run(), 0);
    // A mode other than the default on one backed-up message lets the test check that modes are
    // carried over.
    ASSERT_EQ(chmod(path("backups/mailspace/site.test/alice/cur/2.host:2,S").c_str(), 0640), 0);

    ASSERT_TRUE(restore()) << printed_.str();
    // Keeping a live message or putting an mbox beside prints nothing; only the opening line
    // appears.
    EXPECT_EQ(printed_.str(), "Restoring mail messages from " + path("backups/mailspace") + "\n");
    const std::string site = live_ + "/site.test/";
    EXPECT_EQ(read("spool/site.test/alice/cur/1.host:2,S"), "arrived\n");
    EXPECT_EQ(read("spool/site.test/alice/cur/2.host:2,S"), "second\n");
    EXPECT_EQ(read("spool/site.test/alice/.Sent/cur/3.host:2,S"), "sent\n");
    EXPECT_EQ(read("spool/site.test/mail/inbox/alice"), "From n\n\nnew\n");
    EXPECT_EQ(read("spool/site.test/mail/inbox/alice.restored"), "From a\n\nold\n");
    // bob was replaced in place, so no bob.restored was made for it.
    EXPECT_EQ(read("spool/site.test/mail/inbox/bob"), "From b\n\nold\n");
    EXPECT_EQ(read("spool/site.test/mail/inbox/carol"), "From c\n\nold\n");
    EXPECT_FALSE(pathExists(site + "mail/inbox/bob.restored"));
    FileInfo info;
    // readFileInfo returns 0 on success.
    ASSERT_EQ(readFileInfo(site + "alice/cur/2.host:2,S", info), 0);
    EXPECT_EQ(info.mode, 0640u);
    EXPECT_EQ(info.modified.tv_sec, 1600000001);
    // Each entry made gets the owner of the live folder it is made in; a
    // folder the copy made passes it on.
    EXPECT_EQ(info.owner, 5001u);
    EXPECT_EQ(info.group, 5002u);
    ASSERT_EQ(readFileInfo(site + "alice/.Sent/cur/3.host:2,S", info), 0);
    EXPECT_EQ(info.owner, 5001u);
    EXPECT_EQ(info.group, 5002u);
    // Even the link takes the owner of the live folder.
    ASSERT_EQ(readFileInfo(site + "alice/cur/link", info), 0);
    EXPECT_EQ(info.type, FileType::Symlink);
    EXPECT_EQ(info.owner, 5001u);

    // Again: nothing is written twice, the restored mboxes stay as they are.
    printed_.str("");
    // carol and bob now match their backups in size and time, so they are kept. alice's mbox still
    // differs, so the earlier alice.restored keeps the old mail.
    ASSERT_TRUE(restore()) << printed_.str();
    EXPECT_FALSE(pathExists(site + "mail/inbox/carol.restored"));
    EXPECT_FALSE(pathExists(site + "mail/inbox/bob.restored"));
    EXPECT_EQ(read("spool/site.test/mail/inbox/alice.restored"), "From a\n\nold\n");
}

TEST_F(MailMessagesCopy, NothingIsWrittenThroughALinkOrWithoutAMailspace) {
    printed_.str("");
    // With no mailspace folder at all, the restore still succeeds and only reports the mailboxes
    // as left empty.
    ASSERT_TRUE(restore());
    EXPECT_EQ(printed_.str(), "No mail messages beside the set, mailboxes left empty: " +
                                  path("backups/mailspace") + "\n");

    backedUp("site.test/alice/cur/1.host:2,S", "backed up\n");
    backedUp("linked.test/alice/cur/1.host:2,S", "backed up\n");
    ASSERT_TRUE(makeDirectories(path("elsewhere"), 0700));
    // planted.test in the live spool is a link to a folder elsewhere; the copy must refuse it
    // rather than write through it.
    ASSERT_EQ(symlink(path("elsewhere").c_str(), (live_ + "/planted.test").c_str()), 0);
    // other.test in the mailspace is a link to linked.test, so the source folder may be a link
    // too.
    ASSERT_EQ(symlink(path("backups/mailspace/linked.test").c_str(),
                      path("backups/mailspace/other.test").c_str()),
              0);
    struct Case {
        const char* below;
        const char* liveRel;
        std::string printed;
    };
    // The cases are a live target that is a link, a live target that does not exist, and a
    // mailspace folder that is a link. Each gives false and one line after the opening.
    const Case cases[] = {
        {"site.test", "planted.test",
         "Mail messages not restored, not a real folder: " + live_ +
             "/planted.test (a link or file is in its place)\n"},
        {"site.test", "missing.test",
         "Mail messages not restored, not a real folder: " + live_ +
             "/missing.test (No such file or directory)\n"},
        {"other.test", "site.test",
         "Mail message not restored: " + path("backups/mailspace/other.test") +
             " (a link or file is in its place)\n"},
    };
    for (const Case& c : cases) {
        printed_.str("");
        Reporter reporter(printed_);
        MailMessages messages(set_, reporter);
        ASSERT_TRUE(messages.open());
        EXPECT_FALSE(messages.copy(c.below, live_, c.liveRel)) << c.liveRel;
        EXPECT_EQ(printed_.str(),
                  "Restoring mail messages from " + path("backups/mailspace") + "\n" + c.printed);
    }
    // Nothing went through the link, the missing target was not created, and site.test got nothing
    // from the refused source.
    EXPECT_FALSE(pathExists(path("elsewhere/alice")));
    EXPECT_FALSE(pathExists(live_ + "/missing.test"));
    EXPECT_FALSE(pathExists(live_ + "/site.test/alice"));
    // A mailspace without the domain's folder has nothing to copy.
    Reporter reporter(printed_);
    MailMessages messages(set_, reporter);
    ASSERT_TRUE(messages.open());
    // new.test has no folder in the mailspace, so the copy succeeds with nothing to do.
    EXPECT_TRUE(messages.copy("new.test", live_, "site.test"));
}

TEST_F(MailMessagesCopy, AMailspaceThatCannotBeReadFails) {
    // A file in the mailspace's place makes open fail; the error text comes from ENOTDIR.
    put(path("backups/mailspace"), "a file, not a folder");
    Reporter reporter(printed_);
    MailMessages messages(set_, reporter);
    EXPECT_FALSE(messages.open());
    EXPECT_EQ(printed_.str(), "Mail messages beside the set cannot be read: " +
                                  path("backups/mailspace") + ": Not a directory\n");
}

}  // namespace
