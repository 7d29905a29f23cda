// The safe tree layer: opening beneath a folder, the walk, removal, owners,
// modes and access entries through descriptors, on trees with links planted
// at every depth.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fileops.h"
#include "safetree.h"
#include "tempfolder.h"

namespace {

class SafeTreeTest : public TempFolderTest {
protected:
    // tree/a/b/c/file, with outside/secret beside the tree.
    void SetUp() override {
        // root_ is an open descriptor of tree, and every path the tests hand to the layer is taken
        // relative to it; outside lies beside tree, where nothing may reach.
        TempFolderTest::SetUp();
        for (const char* folder : {"tree", "tree/a", "tree/a/b", "tree/a/b/c", "outside"}) {
            ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
        }
        write("tree/a/b/c/file", "data");
        write("outside/secret", "secret");
        ASSERT_EQ(openFolder(path("tree"), root_), 0);
    }
    void link(const std::string& target, const std::string& at) {
        // The target is written into the link as given, absolute or relative, so "../.." placed in
        // tree/a/b points back at tree.
        ASSERT_EQ(symlink(target.c_str(), path(at).c_str()), 0);
    }
    UniqueFd root_;
};

using Opener = int (*)(int, const std::string&, int, UniqueFd&);

}  // namespace

TEST_F(SafeTreeTest, OpenBeneathRefusesEveryLinkAndEveryWayOut) {
    link(path("outside"), "tree/a/out");              // a link to a folder, one level down
    link("../..", "tree/a/b/up");                     // a relative link back up
    link(path("outside/secret"), "tree/a/b/c/leak");  // a link to a file, at the bottom
    write("tree/a/plain", "x");
    // The two openers may fail on the same path with different codes, so each case lists every
    // code accepted. A link on the way gives ELOOP or ENOTDIR, a link as the last part ELOOP, a
    // missing part ENOENT, and a way out by .. or an absolute path EXDEV. The empty path opens
    // tree itself, and doubled slashes and . parts are accepted.
    struct Case {
        const char* path;
        int flags;
        std::vector<int> errors;  // 0 alone: opened
    } cases[] = {
        {"a/b/c/file", O_RDONLY, {0}},
        {"a//b/./c/file", O_RDONLY, {0}},
        {"", O_RDONLY | O_DIRECTORY, {0}},
        {"a/b/c", O_RDONLY | O_DIRECTORY, {0}},
        {"a/out/secret", O_RDONLY, {ELOOP, ENOTDIR}},
        {"a/out", O_RDONLY | O_DIRECTORY, {ELOOP, ENOTDIR}},
        {"a/b/up/a/b/c/file", O_RDONLY, {ELOOP, ENOTDIR}},
        {"a/b/c/leak", O_RDONLY, {ELOOP}},
        {"a/plain/x", O_RDONLY, {ENOTDIR}},
        {"a/missing", O_RDONLY, {ENOENT}},
        {"../outside/secret", O_RDONLY, {EXDEV}},
        {"a/../../outside/secret", O_RDONLY, {EXDEV}},
        {"/etc/passwd", O_RDONLY, {EXDEV}},
    };
    // Both openers run through the same cases, and the trace names the one that failed.
    for (Opener open : {&openBeneath, &openBeneathStepwise}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(open == &openBeneath ? "openat2 " : "stepwise ") + c.path);
            UniqueFd fd;
            const int error = open(root_.get(), c.path, c.flags, fd);
            EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end())
                << errorText(error);
            // A descriptor is held exactly when the error is 0.
            EXPECT_EQ(fd.valid(), error == 0);
        }
    }
}

TEST_F(SafeTreeTest, PathBelowJudgesTheText) {
    struct Case {
        const char* folder;
        const char* path;
        bool below;
        const char* relative;
    } cases[] = {
        {"/home/www", "/home/www/site/up", true, "site/up"},
        {"/home/www/", "/home//www//site/", true, "site"},
        {"/home/www", "/home/www", true, ""},
        {"/home/www", "/home/wwwx/site", false, ""},
        {"/home/www", "/opt/victim", false, ""},
        {"/home/www", "/home/www/../../etc", false, ""},
        {"/home/www", "/home/www/./site", false, ""},
        {"/home/www", "home/www/site", false, ""},
        {"/", "/etc/ssl", true, "etc/ssl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.path);
        // relative is checked only when the path is below, since a refusal need not touch it.
        std::string relative = "unchanged";
        EXPECT_EQ(pathBelow(c.folder, c.path, relative), c.below);
        if (c.below) {
            EXPECT_EQ(relative, c.relative);
        }
    }
}

TEST_F(SafeTreeTest, TheWalkReportsLinksAtEveryDepthAndNeverFollowsThem) {
    // Links sit at the top, in the middle and at the bottom, where ".." loops back. Each is
    // reported as a link and never entered, and tree itself is not visited. A folder is visited
    // before what it holds, and leave comes after its contents, innermost first.
    link(path("outside"), "tree/top-link");
    link(path("outside"), "tree/a/b/deep-link");
    link("..", "tree/a/b/c/loop");
    std::vector<std::string> seen;
    std::vector<std::string> left;
    WalkHandlers walk;
    walk.openFiles = true;
    walk.visit = [&](const WalkEntry& entry) {
        const char kind = S_ISDIR(entry.st.st_mode) ? 'd' : S_ISLNK(entry.st.st_mode) ? 'l' : 'f';
        seen.push_back(kind + (":" + entry.path));
        // Folders and files come with their own descriptor, links without.
        EXPECT_EQ(entry.fd >= 0, kind != 'l') << entry.path;
        if (entry.fd >= 0) {
            struct stat st;
            EXPECT_EQ(fstat(entry.fd, &st), 0);
            // The descriptor refers to the same inode the entry's stat describes, so both tell of
            // the one object visited.
            EXPECT_EQ(st.st_ino, entry.st.st_ino);
        }
        return true;
    };
    walk.leave = [&](const WalkEntry& entry) { left.push_back(entry.path); };
    EXPECT_EQ(walkBeneath(root_.get(), walk), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"d:a", "d:a/b", "d:a/b/c", "f:a/b/c/file",
                                              "l:a/b/c/loop", "l:a/b/deep-link", "l:top-link"}));
    EXPECT_EQ(left, (std::vector<std::string>{"a/b/c", "a/b", "a"}));
}

TEST_F(SafeTreeTest, ATreeDeeperThanTheLimitIsToldNotWalkedOnForEver) {
    std::string deep = "tree";
    // kMaxWalkDepth + 2 nested folders under tree. The walk visits down to depth kMaxWalkDepth,
    // reports a single problem with ENAMETOOLONG and returns that same code instead of going
    // deeper.
    for (int level = 0; level < kMaxWalkDepth + 2; ++level) {
        deep += "/d";
        ASSERT_EQ(mkdir(path(deep).c_str(), 0755), 0);
    }
    std::vector<std::pair<std::string, int>> problems;
    int deepest = 0;
    WalkHandlers walk;
    walk.visit = [&](const WalkEntry& entry) {
        deepest = std::max(deepest, entry.depth);
        return true;
    };
    walk.problem = [&](const std::string& where, int error) { problems.push_back({where, error}); };
    EXPECT_EQ(walkBeneath(root_.get(), walk), ENAMETOOLONG);
    EXPECT_EQ(deepest, kMaxWalkDepth);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].second, ENAMETOOLONG);
}

TEST_F(SafeTreeTest, RemovalTakesTheTreeAndNothingALinkInItNames) {
    link(path("outside"), "tree/a/b/out");
    link(path("outside/secret"), "tree/a/leak");
    // a and everything under it go, links inside removed as links, so secret outside still reads
    // back. A second removal finds nothing and gives ENOENT.
    EXPECT_EQ(removeTreeAt(root_.get(), "a"), 0);
    FileInfo info;
    EXPECT_EQ(readFileInfo(path("tree/a"), info), ENOENT);
    EXPECT_EQ(read("outside/secret"), "secret");
    EXPECT_EQ(removeTreeAt(root_.get(), "a"), ENOENT);
}

TEST_F(SafeTreeTest, OwnerModeAndAccessEntriesThroughTheDescriptor) {
    UniqueFd file;
    struct stat st;
    ASSERT_EQ(openBeneath(root_.get(), "a/b/c", O_RDONLY | O_DIRECTORY, file), 0);
    ASSERT_EQ(openEntry(file.get(), "file", false, file, st), 0);
    // The owner first, then the mode: set-id bits survive the change.
    ASSERT_EQ(setOwnerAndMode(file.get(), 4321, 8765, 04701), 0);
    ASSERT_EQ(fstat(file.get(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 04701u);

    // Mode 0705 gives the owner rwx, the group nothing and others r-x, which appear as the user::,
    // group:: and other:: entries. The mask becomes rwx, the union of the named users' and the
    // group's permissions, and user:4322 keeps r-x from its second call.
    ASSERT_EQ(setOwnerAndMode(file.get(), 0, 0, 0705), 0);
    ASSERT_EQ(addAccessEntry(file.get(), 4321, kAclRead | kAclWrite | kAclExecute), 0);
    ASSERT_EQ(addAccessEntry(file.get(), 4322, kAclExecute), 0);
    ASSERT_EQ(addAccessEntry(file.get(), 4322, kAclRead | kAclExecute), 0);  // changed, not added
    acl_t acl = acl_get_fd(file.get());
    ASSERT_NE(acl, nullptr);
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "user::rwx,user:4321:rwx,user:4322:r-x,group::---,mask::rwx,other::r-x");
    acl_free(text);
    acl_free(acl);

    // parsePermissions takes exactly three characters in the order r, w, x, with - for a missing
    // one: "xwr" is in the wrong order and "rw" is one short.
    unsigned permissions = 0;
    EXPECT_TRUE(parsePermissions("--x", permissions));
    EXPECT_EQ(permissions, kAclExecute);
    EXPECT_TRUE(parsePermissions("rwx", permissions));
    EXPECT_EQ(permissions, kAclRead | kAclWrite | kAclExecute);
    EXPECT_FALSE(parsePermissions("xwr", permissions));
    EXPECT_FALSE(parsePermissions("rw", permissions));
}

namespace {

// An access entry value in the kernel's format: version 2, then (tag,
// permissions, id) entries.
std::string aclValue(const std::vector<std::array<std::uint32_t, 3>>& entries,
                     std::uint32_t version = 2) {
    // Numbers go in least significant byte first: four bytes of version, then for each entry two
    // bytes of tag, two of permissions and four of id, so version 2 becomes the bytes 02 00 00 00.
    std::string value;
    auto put = [&value](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            value += static_cast<char>((number >> (8 * i)) & 0xff);
        }
    };
    put(version, 4);
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return value;
}

// Values for the tag field of aclValue's entries; kNone is the id of entries that name no user or
// group.
const std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                    kOther = 0x20, kNone = 0xffffffff;

}  // namespace

TEST(SafeTreeAcl, IdsOfAccessEntriesAreMappedOrLeftOut) {
    // 1000 -> 5000, group 100 -> 600; user 1001 and group 101 are unknown.
    IdMap ids{[](uid_t& uid) {
                  if (uid != 1000) {
                      return false;
                  }
                  uid = 5000;
                  return true;
              },
              [](gid_t& gid) {
                  if (gid != 100) {
                      return false;
                  }
                  gid = 600;
                  return true;
              }};
    // After mapping, the entries with the unknown ids 1001 and 101 are gone, 1000 has become 5000
    // and 100 has become 600, and the entries without an id stay as they were.
    std::string value = aclValue({{kUserObj, 7, kNone},
                                  {kUser, 7, 1000},
                                  {kUser, 5, 1001},
                                  {kGroupObj, 5, kNone},
                                  {kGroup, 1, 100},
                                  {kGroup, 1, 101},
                                  {kMask, 7, kNone},
                                  {kOther, 0, kNone}});
    ASSERT_TRUE(mapAclIds(value, ids));
    EXPECT_EQ(value, aclValue({{kUserObj, 7, kNone},
                               {kUser, 7, 5000},
                               {kGroupObj, 5, kNone},
                               {kGroup, 1, 600},
                               {kMask, 7, kNone},
                               {kOther, 0, kNone}}));
    // Anything but the kernel's format is refused, not guessed at.
    for (std::string bad : {std::string(), std::string("\x02\0\0", 3),
                            aclValue({{kUser, 7, 1000}}, 1), aclValue({{kUser, 7, 1000}}) + "x"}) {
        // Refused in turn: an empty value, a header cut to three bytes, version 1, and one byte
        // after the last full entry.
        EXPECT_FALSE(mapAclIds(bad, ids));
    }
}

TEST_F(SafeTreeTest, AttributesKeptAreAccessEntriesAndUserOnes) {
    write("tree/from", "data");
    write("tree/to", "data");
    UniqueFd from(open(path("tree/from").c_str(), O_RDONLY));
    UniqueFd to(open(path("tree/to").c_str(), O_RDONLY));
    ASSERT_TRUE(from.valid() && to.valid());
    // The source gets one user attribute, one trusted one and an access entry for 1000; the target
    // starts with a user attribute of its own.
    ASSERT_EQ(fsetxattr(from.get(), "user.mime", "text/html", 9, 0), 0);
    ASSERT_EQ(fsetxattr(from.get(), "trusted.overlay", "x", 1, 0), 0);
    ASSERT_EQ(addAccessEntry(from.get(), 1000, kAclRead | kAclWrite), 0);
    ASSERT_EQ(fsetxattr(to.get(), "user.stale", "old", 3, 0), 0);

    // Every user id is mapped to the next one, so 1000 arrives as 1001; the group mapper is left
    // null.
    IdMap ids{[](uid_t& uid) { return ++uid > 0; }, nullptr};
    ASSERT_EQ(copyAttributes(from.get(), to.get(), &ids), 0);

    // Zero-filled because fgetxattr adds no terminating NUL, and EXPECT_STREQ needs one after the
    // 9 bytes read.
    char value[64] = {};
    EXPECT_EQ(fgetxattr(to.get(), "user.mime", value, sizeof value), 9);
    EXPECT_STREQ(value, "text/html");
    EXPECT_LT(fgetxattr(to.get(), "trusted.overlay", value, sizeof value), 0);  // not copied
    EXPECT_LT(fgetxattr(to.get(), "user.stale", value, sizeof value), 0);       // removed
    acl_t acl = acl_get_fd(to.get());
    ASSERT_NE(acl, nullptr);
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    EXPECT_NE(std::string(text).find("user:1001:rw-"), std::string::npos) << text;
    acl_free(text);
    acl_free(acl);

    // A folder's default entries come along too.
    UniqueFd folderFrom(open(path("tree/a").c_str(), O_RDONLY | O_DIRECTORY));
    UniqueFd folderTo(open(path("tree/a/b").c_str(), O_RDONLY | O_DIRECTORY));
    // Default entries naming user 1000 go on tree/a. The copy without a map keeps that id on
    // tree/a/b.
    acl_t defaults = acl_from_text("u::rwx,g::r-x,o::---,u:1000:r-x,m::r-x");
    ASSERT_EQ(acl_set_file(path("tree/a").c_str(), ACL_TYPE_DEFAULT, defaults), 0);
    acl_free(defaults);
    ASSERT_EQ(copyAttributes(folderFrom.get(), folderTo.get()), 0);
    acl_t copied = acl_get_file(path("tree/a/b").c_str(), ACL_TYPE_DEFAULT);
    ASSERT_NE(copied, nullptr);
    text = acl_to_any_text(copied, nullptr, ',', TEXT_NUMERIC_IDS);
    EXPECT_NE(std::string(text).find("user:1000:r-x"), std::string::npos) << text;
    acl_free(text);
    acl_free(copied);
}
