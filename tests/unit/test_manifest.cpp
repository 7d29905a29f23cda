// The SHA-256 against published vectors, the manifest's line format and the
// check of a set's files against it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "manifest.h"
#include "sha256.h"

namespace {

// Feeds the data in updates of piece bytes, the last one shorter. Empty data gives no update at
// all.
std::string digestOf(const std::string& data, std::size_t piece) {
    Sha256 hash;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        hash.update(data.substr(at, piece));
    }
    return hash.hexDigest();
}

TEST(Sha256, KnownVectorsWhateverThePieces) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Lengths around the padding boundary.
        {std::string(55, 'x'), nullptr},
        {std::string(56, 'x'), nullptr},
        {std::string(64, 'x'), nullptr},
    };
    for (const auto& c : cases) {
        // A piece longer than the data gives a single update. Every other split must then give the
        // same digest, including splits that cross 64-byte block edges.
        const std::string whole = digestOf(c.data, c.data.size() + 1);
        if (c.digest != nullptr) {
            EXPECT_EQ(whole, c.digest) << c.data.size();
        }
        // At 55 bytes the padding still fits one block, at 56 it needs a second, and 64 fills a
        // block exactly. These lengths are only checked for agreement between splits.
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
            EXPECT_EQ(digestOf(c.data, piece), whole) << c.data.size() << "/" << piece;
        }
    }
}

TEST(ManifestLine, EscapesAsSha256sumAndReadsBack) {
    const std::string digest(64, 'a');
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {"db/data/shop", digest + "  db/data/shop\n"},
        {"db/data/with space", digest + "  db/data/with space\n"},
        {"db/data/a\\b", "\\" + digest + "  db/data/a\\\\b\n"},
        {"db/data/a\nb", "\\" + digest + "  db/data/a\\nb\n"},
        {"db/data/\\n\n", "\\" + digest + "  db/data/\\\\n\\n\n"},
        {"db/data/cr\r", "\\" + digest + "  db/data/cr\\r\n"},
        {"db/data/a\rb\\", "\\" + digest + "  db/data/a\\rb\\\\\n"},
    };
    for (const auto& c : cases) {
        // A path with a backslash, newline or carriage return is escaped, and its line then starts
        // with a backslash, as sha256sum writes it. Other paths, spaces included, are written as
        // they are, after two spaces.
        const std::string line = manifestLine(digest, c.path);
        EXPECT_EQ(line, c.line);
        std::string readDigest;
        std::string readPath;
        // The trailing newline is cut before parsing, as a line reader would.
        ASSERT_TRUE(parseManifestLine(line.substr(0, line.size() - 1), readDigest, readPath));
        EXPECT_EQ(readDigest, digest);
        EXPECT_EQ(readPath, c.path);
    }
}

TEST(ManifestLine, RefusesWhatItNeverWrites) {
    const std::string digest(64, '0');
    // Refused: an empty line, a missing path, a single space, a short or non-hex digest, an
    // unknown escape and a lone trailing backslash.
    for (const std::string& line : {
             std::string(""),
             digest + "  ",
             digest + " x",
             std::string(63, '0') + "  x",
             std::string(64, 'g') + "  x",
             "\\" + digest + "  a\\tb",
             "\\" + digest + "  a\\",
         }) {
        std::string d;
        std::string p;
        EXPECT_FALSE(parseManifestLine(line, d, p)) << line;
    }
    // Absolute paths and ".", ".." or empty components are refused, as is a trailing slash. A name
    // that merely begins with ".." is fine.
    for (const char* path : {"/etc/shadow", "../x", "db/../../x", "db//x", "db/./x", "db/"}) {
        EXPECT_FALSE(isSetRelativePath(path)) << path;
    }
    EXPECT_TRUE(isSetRelativePath("db/data/..shop"));
}

class ManifestSet : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree holds files in db/data, including one whose name has a newline and a backslash,
        // a file under dns and a link in db/data.
        char pattern[] = "/tmp/ovix-manifest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        mkdir((root + "/db").c_str(), 0700);
        mkdir((root + "/db/data").c_str(), 0700);
        mkdir((root + "/dns").c_str(), 0700);
        write("db/data/shop", "CREATE TABLE t (a INT);\n");
        write("db/data/odd\nname\\", "x");
        write("dns/IPLessDomains", "site.test\n");
        symlink("/etc/passwd", (root + "/db/data/link").c_str());
    }
    // root comes from mkdtemp, so it holds no quote that could break the shell command.
    void TearDown() override { std::system(("rm -rf -- '" + root + "'").c_str()); }

    void write(const std::string& path, const std::string& content) {
        std::ofstream(root + "/" + path, std::ios::binary) << content;
    }
    ManifestCheck check(std::vector<ManifestProblem>& problems) {
        std::string reason;
        // Only the db folder is checked; the reason text is dropped.
        return checkManifest(root, {"db"}, problems, reason);
    }

    std::string root;
};

TEST_F(ManifestSet, ListsEveryRegularFileAndVerifiesThem) {
    std::vector<ManifestProblem> problems;
    // Before any manifest is written, the check says NoManifest rather than failing.
    EXPECT_EQ(check(problems), ManifestCheck::NoManifest);
    std::string failed;
    ASSERT_EQ(writeManifest(root, failed), 0) << failed;
    EXPECT_TRUE(hasManifest(root));
    EXPECT_EQ(check(problems), ManifestCheck::Verified);
    // A second manifest does not list the first.
    ASSERT_EQ(writeManifest(root, failed), 0);
    // The manifest must not list itself or the link, and the odd name appears escaped.
    std::ifstream in(root + "/" MANIFEST_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(MANIFEST_FILE), std::string::npos);
    EXPECT_EQ(text.find("link"), std::string::npos);
    EXPECT_NE(text.find("  db/data/odd\\nname\\\\\n"), std::string::npos);
}

TEST_F(ManifestSet, ASetFolderThatIsALinkIsNeitherCompleteNorChanged) {
    std::string failed;
    ASSERT_EQ(writeManifest(root, failed), 0);
    const std::string link = root + "-link";
    ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
    // Through a link to the set folder, no manifest is seen and removeManifest returns 0 without
    // removing anything.
    EXPECT_FALSE(hasManifest(link));
    EXPECT_EQ(removeManifest(link), 0);
    EXPECT_TRUE(hasManifest(root)) << "nothing removed through the link";
    unlink(link.c_str());
    // A leftover temporary beside the manifest is removed along with it.
    write(MANIFEST_FILE ".tmpAb12Cd", "half a manifest");
    EXPECT_EQ(removeManifest(root), 0);
    EXPECT_FALSE(hasManifest(root));
    EXPECT_NE(access((root + "/" MANIFEST_FILE ".tmpAb12Cd").c_str(), F_OK), 0);
    EXPECT_EQ(removeManifest(root), 0) << "none is no failure";
}

TEST_F(ManifestSet, NamesEveryFileThatIsNotAsListed) {
    std::string failed;
    ASSERT_EQ(writeManifest(root, failed), 0);
    write("db/data/shop", "CREATE TABLE t (a INT);\r");  // one byte changed
    unlink((root + "/db/data/odd\nname\\").c_str());
    write("db/data/planted", "DROP DATABASE x;");
    write("dns/IPLessDomains", "changed outside the checked folders\n");
    std::vector<ManifestProblem> problems;
    // The dns file changed too, but it lies outside the checked folders and is not reported.
    ASSERT_EQ(check(problems), ManifestCheck::Damaged);
    ASSERT_EQ(problems.size(), 3u);
    // The problems come missing first, then differing, then unlisted, which is the order these
    // checks expect.
    EXPECT_STREQ(problems[0].what, MSG_MANIFEST_MISSING);
    EXPECT_EQ(problems[0].path, "db/data/odd\nname\\");
    EXPECT_STREQ(problems[1].what, MSG_MANIFEST_DIFFERS);
    EXPECT_EQ(problems[1].path, "db/data/shop");
    EXPECT_STREQ(problems[2].what, MSG_MANIFEST_UNLISTED);
    EXPECT_EQ(problems[2].path, "db/data/planted");
}

TEST_F(ManifestSet, AManifestThatCannotBeTrustedIsUnreadable) {
    const std::string digest(64, '0');
    for (const std::string& content :
         {"\\" + digest + "  db/x\\q\n", digest + "  ../../etc/shadow\n",
          digest + "  db/a\n" + digest + "  db/a\n"}) {
        write(MANIFEST_FILE, content);
        std::vector<ManifestProblem> problems;
        EXPECT_EQ(check(problems), ManifestCheck::Unreadable) << content;
    }
    unlink((root + "/" MANIFEST_FILE).c_str());
    // A manifest that is a link is unreadable as well.
    symlink("/etc/passwd", (root + "/" MANIFEST_FILE).c_str());
    std::vector<ManifestProblem> problems;
    EXPECT_EQ(check(problems), ManifestCheck::Unreadable);
}

}  // namespace
