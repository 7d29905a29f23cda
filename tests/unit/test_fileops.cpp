// Files and folders without following links: walks, copies, owners, modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "backupset.h"
#include "command.h"
#include "fileops.h"
#include "tempfolder.h"

namespace {

// Reuses TempFolderTest's dir_ and its path, write and read helpers; adds nothing of its own.
class FileOpsTest : public TempFolderTest {};

}  // namespace

TEST_F(FileOpsTest, WalkStaysInsideTheTree) {
    mkdir(path("tree").c_str(), 0755);
    mkdir(path("tree/sub").c_str(), 0755);
    mkdir(path("tree/skip").c_str(), 0755);
    mkdir(path("outside").c_str(), 0755);
    write("tree/sub/file", "12345");
    write("tree/skip/hidden", "x");
    write("outside/secret", "x");
    ASSERT_EQ(symlink(path("outside").c_str(), path("tree/link").c_str()), 0);

    std::vector<std::string> seen;
    // walkTree calls back with each entry's path relative to the root, a folder before its
    // contents, in name order as the expected list shows. Returning false for a folder stops the
    // descent into it, so skip/hidden never appears. The link is reported as a link and not
    // followed, so outside/secret is never seen.
    int result = walkTree(path("tree"), [&](const TreeEntry& entry) {
        const char* kind = entry.info.type == FileType::Directory ? "d:"
                           : entry.info.type == FileType::Symlink ? "l:"
                                                                  : "f:";
        seen.push_back(kind + entry.path);
        if (entry.path == "sub/file") {
            // info.size is the byte count: "12345" gives 5.
            EXPECT_EQ(entry.info.size, 5);
        }
        return entry.path != "skip";
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"l:link", "d:skip", "d:sub", "f:sub/file"}));

    // A root that is a link, or missing, is refused with its reason.
    std::vector<WalkError> errors;
    // A root that is itself a link is refused, and the one recorded error has an empty path,
    // meaning the root itself.
    EXPECT_NE(walkTree(
                  path("tree/link"), [](const TreeEntry&) { return true; }, &errors),
              0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].path, "");
    // A missing root returns the errno value directly.
    EXPECT_EQ(walkTree(path("missing"), [](const TreeEntry&) { return true; }), ENOENT);

    std::vector<std::string> names;
    // listFolder yields the names without "." and "..", in name order here, and refuses a link
    // even when it points at a folder.
    EXPECT_EQ(listFolder(path("tree"), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"link", "skip", "sub"}));
    EXPECT_NE(listFolder(path("tree/link"), names), 0);
}

TEST_F(FileOpsTest, CopyKeepsContentModeOwnerAndTimes) {
    std::string content(200000, '\0');
    // i*7 cast to char makes a repeating pattern that includes zero bytes. A copy that stopped at
    // a NUL or changed binary data would fail the comparison; 200000 bytes also exercises a copy
    // longer than a small read.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    write("source", content);
    // Setting an arbitrary owner needs privilege, so this test expects to run as root. chmod comes
    // after chown because changing the owner clears the set-user-ID bit on Linux.
    ASSERT_EQ(chown(path("source").c_str(), 12345, 54321), 0);
    ASSERT_EQ(chmod(path("source").c_str(), 04751), 0);
    // The second timespec is the modification time, with nanoseconds the copy must keep.
    const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("source").c_str(), times, 0), 0);
    write("target", "old");

    ASSERT_EQ(copyFile(path("source"), path("target")), 0);
    EXPECT_EQ(read("target"), content);
    FileInfo info;
    ASSERT_EQ(readFileInfo(path("target"), info), 0);
    EXPECT_EQ(info.type, FileType::Regular);
    // 04751 on the target shows the set-user-ID bit survives even though the copy also sets the
    // owner.
    EXPECT_EQ(info.mode, 04751u);
    EXPECT_EQ(info.owner, 12345u);
    EXPECT_EQ(info.group, 54321u);
    EXPECT_EQ(info.modified.tv_sec, 1200000000);
    EXPECT_EQ(info.modified.tv_nsec, 123456789);
    std::vector<std::string> names;
    listFolder(dir_, names);
    EXPECT_EQ(names, (std::vector<std::string>{"source", "target"}));  // no leftovers
}

TEST_F(FileOpsTest, CopyRefusesLinksAndSpecialFilesAndKeepsTheTarget) {
    write("target", "keep");
    write("real", "data");
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Each refused source gives its own errno: a link ELOOP, a FIFO EINVAL, a missing source
    // ENOENT. A missing target folder also gives ENOENT; in every case "keep" stays in the target
    // and no extra file appears.
    EXPECT_EQ(copyFile(path("link"), path("target")), ELOOP);
    EXPECT_EQ(copyFile(path("fifo"), path("target")), EINVAL);
    EXPECT_EQ(copyFile(path("missing"), path("target")), ENOENT);
    EXPECT_EQ(copyFile(path("real"), path("nofolder/target")), ENOENT);
    EXPECT_EQ(read("target"), "keep");
    std::vector<std::string> names;
    listFolder(dir_, names);
    EXPECT_EQ(names, (std::vector<std::string>{"fifo", "link", "real", "target"}));
}

TEST_F(FileOpsTest, OwnerAndModeOfALinkNeverReachItsTarget) {
    write("real", "data");
    ASSERT_EQ(chmod(path("real").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);

    // changeMode on a link fails rather than reaching the target. changeOwner succeeds, but it
    // changes the link's own owner: real keeps 0600 and owner 0, while the link now shows 4242.
    EXPECT_NE(changeMode(path("link"), 0777), 0);
    EXPECT_EQ(changeOwner(path("link"), 4242, 4242), 0);
    FileInfo info;
    ASSERT_EQ(readFileInfo(path("real"), info), 0);
    EXPECT_EQ(info.mode, 0600u);
    EXPECT_EQ(info.owner, 0u);
    ASSERT_EQ(readFileInfo(path("link"), info), 0);
    EXPECT_EQ(info.type, FileType::Symlink);
    EXPECT_EQ(info.owner, 4242u);

    EXPECT_EQ(changeMode(path("real"), 0640), 0);
    EXPECT_EQ(changeOwner(path("real"), 7, 8), 0);
    ASSERT_EQ(readFileInfo(path("real"), info), 0);
    EXPECT_EQ(info.mode, 0640u);
    EXPECT_EQ(info.owner, 7u);
    EXPECT_EQ(info.group, 8u);
    EXPECT_EQ(changeMode(path("missing"), 0640), ENOENT);
    // errorText gives a non-empty message for an errno value.
    EXPECT_FALSE(errorText(ENOENT).empty());
}

// openBackupLocation checks each folder along the path. It returns Safe with an open descriptor,
// Unusable when the path cannot be reached or made, or Unsafe naming the first offending folder.
// With create set, missing folders are made as the walk goes.
TEST(BackupLocation, OnlyRealFoldersClosedToOthers) {
    char pattern[] = "/run/ovixlocation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    chmod(base.c_str(), 0755);
    struct Case {
        const char* what;
        std::string location;
        bool create;
        LocationStatus status;
        std::string offending;
    };
    mkdir((base + "/open").c_str(), 0777);
    chmod((base + "/open").c_str(), 0775);  // group-writable
    mkdir((base + "/theirs").c_str(), 0755);
    // 0755 but owned by uid 1000: a folder owned by someone other than root counts as unsafe.
    chown((base + "/theirs").c_str(), 1000, 0);
    symlink(base.c_str(), (base + "/link").c_str());
    std::ofstream(base + "/file") << "x";
    const Case cases[] = {
        {"made as the walk goes", base + "/new/deeper/", true, LocationStatus::Safe, ""},
        {"missing, not to be made", base + "/absent", false, LocationStatus::Unusable, ""},
        {"sticky but open to all", "/tmp", false, LocationStatus::Unsafe, "/tmp"},
        {"group-writable", base + "/open/sets", true, LocationStatus::Unsafe, base + "/open"},
        {"someone else's", base + "/theirs", false, LocationStatus::Unsafe, base + "/theirs"},
        {"a link on the way", base + "/link/new", true, LocationStatus::Unsafe, base + "/link"},
        {"a file on the way", base + "/file/sets", true, LocationStatus::Unusable, ""},
    };
    for (const Case& c : cases) {
        UniqueFd folder;
        std::string offending;
        EXPECT_EQ(openBackupLocation(c.location, c.create, folder, offending), c.status) << c.what;
        EXPECT_EQ(offending, c.offending) << c.what;
        // A descriptor comes back only for Safe; every other status leaves folder invalid.
        EXPECT_EQ(folder.valid(), c.status == LocationStatus::Safe) << c.what;
    }
    FileInfo info;
    ASSERT_EQ(readFileInfo(base + "/new/deeper", info), 0);
    // Folders the walk makes get mode 0755.
    EXPECT_EQ(info.mode, 0755u);
    // The walk stops at the group-writable folder before making anything below it.
    EXPECT_NE(readFileInfo(base + "/open/sets", info), 0);  // nothing made in an open folder

    // Set folders: made or adjusted through their own descriptor, never a link.
    UniqueFd location;
    std::string offending;
    ASSERT_EQ(openBackupLocation(base, false, location, offending), LocationStatus::Safe);
    std::ofstream(base + "/secret") << "root only";
    chmod((base + "/secret").c_str(), 0600);
    symlink((base + "/secret").c_str(), (base + "/OvixBackup-1-1-25").c_str());
    UniqueFd set;
    // makeBackupFolderAt works relative to the location's descriptor. A symlink under the set's
    // name is refused and its target keeps 0600.
    EXPECT_NE(makeBackupFolderAt(location.get(), "OvixBackup-1-1-25", set), 0);
    ASSERT_EQ(readFileInfo(base + "/secret", info), 0);
    EXPECT_EQ(info.mode, 0600u);
    mkdir((base + "/OvixBackup-2-1-25").c_str(), 0777);
    chmod((base + "/OvixBackup-2-1-25").c_str(), 0777);
    // An existing real folder is accepted and its mode is set to 0744, tightening the 0777 it had.
    EXPECT_EQ(makeBackupFolderAt(location.get(), "OvixBackup-2-1-25", set), 0);
    ASSERT_EQ(readFileInfo(base + "/OvixBackup-2-1-25", info), 0);
    EXPECT_EQ(info.mode, 0744u);
    // A regular file under that name gives ENOTDIR.
    EXPECT_EQ(makeBackupFolderAt(location.get(), "file", set), ENOTDIR);
    Command("rm").args({"-rf", "--", base}).run();
}
