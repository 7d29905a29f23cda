// The set archive: zip records, and archives that unzip tests and restores
// with their content, modes and times, without following links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <thread>

#include "command.h"
#include "fileops.h"
#include "setarchive.h"
#include "tempfolder.h"
#include "zipformat.h"

namespace {

// Reads a little-endian value by folding bytes in from the highest address down, so earlier bytes
// end up lower: bytes 01 02 03 04 give 0x04030201.
uint32_t read32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// The low half is read at `at` and the high half at `at + 4`, in the same little-endian order.
uint64_t read64(const std::string& bytes, size_t at) {
    return uint64_t{read32(bytes, at + 4)} << 32 | read32(bytes, at);
}

// The byte at `at` is the low byte.
uint16_t read16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Plain ASCII gives false, since nothing lies beyond ASCII. Well-formed multi-byte names give
// true. The Latin-1 byte, the cut sequence, the overlong form and the surrogate are not valid
// UTF-8 and must give false.
TEST(ZipFormat, Utf8NamesAreRecognised) {
    struct Case {
        std::string name;
        bool utf8;
    } cases[] = {
        {"plain/ascii.sql", false},   {"caf\xC3\xA9.conf", true},        {"\xE2\x82\xAC/x", true},
        {"\xF0\x9F\x98\x80", true},   {"latin1 \xE9t\xE9", false},       {"cut \xE2\x82", false},
        {"overlong \xC0\xAF", false}, {"surrogate \xED\xA0\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zipformat::isUtf8BeyondAscii(c.name), c.utf8) << c.name;
    }
}

// Only fields too large for 32 bits become 0xFFFFFFFF and move into the zip64 extra field. With a
// 5 GiB size and a 6 GiB offset, that field holds 16 bytes, size then offset, while the compressed
// size of 100 stays in place.
TEST(ZipFormat, LargeSizesAndOffsetsGoIntoZip64Fields) {
    zipformat::Member member;
    member.name = "set/dump.sql";
    member.method = zipformat::kDeflated;
    member.size = 5ull << 30;
    member.compressedSize = 100;  // fits: stays in its 32-bit field
    member.offset = 6ull << 30;
    member.unixMode = S_IFREG | 0640;
    // The central record's fixed part is 46 bytes, so its extra field starts right after the name.
    std::string central = zipformat::centralRecord(member);
    ASSERT_EQ(read32(central, 0), 0x02014b50u);
    EXPECT_EQ(read16(central, 6), 45);            // version needed
    EXPECT_EQ(read32(central, 20), 100u);         // compressed size
    EXPECT_EQ(read32(central, 24), 0xFFFFFFFFu);  // size
    EXPECT_EQ(read32(central, 42), 0xFFFFFFFFu);  // offset
    // The Unix mode is kept in the upper 16 bits of the external attributes.
    EXPECT_EQ(read32(central, 38), (S_IFREG | 0640u) << 16);
    size_t extra = 46 + member.name.size();
    ASSERT_EQ(read16(central, extra), 0x0001);
    ASSERT_EQ(read16(central, extra + 2), 16);  // size and offset, in that order
    EXPECT_EQ(read64(central, extra + 4), member.size);
    EXPECT_EQ(read64(central, extra + 12), member.offset);

    // With zip64Local set, the local header writes both sizes as 0xFFFFFFFF and puts them in its
    // extra field, size then compressed size. This happens even for a compressed size of 100,
    // which would fit.
    member.zip64Local = true;
    std::string local = zipformat::localHeader(member);
    EXPECT_EQ(read32(local, 18), 0xFFFFFFFFu);
    EXPECT_EQ(read32(local, 22), 0xFFFFFFFFu);
    size_t localExtra = 30 + member.name.size();
    ASSERT_EQ(read16(local, localExtra), 0x0001);
    EXPECT_EQ(read64(local, localExtra + 4), member.size);
    EXPECT_EQ(read64(local, localExtra + 12), member.compressedSize);
    // The header keeps its length once sizes change, so it can be rewritten.
    member.size = 1;
    // Shrinking size to 1 must not drop the extra field, so a header written before the data can
    // be overwritten in place once the real sizes are known.
    EXPECT_EQ(zipformat::localHeader(member).size(), local.size());
}

// 70000 entries exceed a 16-bit count and an offset of 5 GiB exceeds 32 bits, so both need zip64.
// The last case shows that an offset one below 0xFFFFFFFF still fits the classic record.
TEST(ZipFormat, EndRecordsTurnZip64PastTheClassicLimits) {
    struct Case {
        uint64_t entries, offset, size;
        bool zip64;
    } cases[] = {
        {10, 1000, 500, false},
        {70000, 1000, 500, true},
        {10, 5ull << 30, 500, true},
        {10, 0xFFFFFFFEull, 0, false},
    };
    for (const auto& c : cases) {
        std::string end = zipformat::endRecords(c.entries, c.offset, c.size);
        // A zip64 end is a 56-byte record, then a 20-byte locator, then the 22-byte classic
        // record, so the classic record always sits in the last 22 bytes.
        ASSERT_EQ(end.size(), c.zip64 ? 22u + 56u + 20u : 22u);
        size_t classic = end.size() - 22;
        EXPECT_EQ(read32(end, classic), 0x06054b50u);
        if (c.zip64) {
            EXPECT_EQ(read32(end, 0), 0x06064b50u);
            EXPECT_EQ(read64(end, 32), c.entries);
            EXPECT_EQ(read64(end, 40), c.size);
            EXPECT_EQ(read64(end, 48), c.offset);
            EXPECT_EQ(read32(end, 56), 0x07064b50u);
            // The zip64 record starts right after the central directory. With a directory at 5 GiB
            // and a size of 500, the locator holds 5 GiB + 500.
            EXPECT_EQ(read64(end, 64), c.offset + c.size);  // where the zip64 record is
        } else {
            EXPECT_EQ(read16(end, classic + 10), c.entries);
            EXPECT_EQ(read32(end, classic + 16), c.offset);
        }
    }
}

// Time 0 becomes the earliest date the field can hold: month 1 at bit 5 and day 1 at bit 0 of the
// upper half, with all time fields zero.
TEST(ZipFormat, DosTimesStartIn1980) {
    EXPECT_EQ(zipformat::dosDateTime(0), (1u << 5 | 1u) << 16);
    time_t t = 1700000000;
    struct tm local = {};
    localtime_r(&t, &local);
    uint32_t dos = zipformat::dosDateTime(t);
    // The year counts from tm_year 80, and seconds are stored halved, so 37 s is stored as 18 and
    // reads back as 36.
    EXPECT_EQ(static_cast<int>(dos >> 25) + 80, local.tm_year);
    EXPECT_EQ(static_cast<int>((dos >> 11) & 0x1F), local.tm_hour);
    EXPECT_EQ(static_cast<int>(dos & 0x1F) * 2, local.tm_sec / 2 * 2);
}

// Each test archives location/set. TearDown turns forced zip64 off again so that it cannot carry
// into later tests.
class SetArchiveTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ASSERT_EQ(mkdir(path("location").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("location/set").c_str(), 0755), 0);
    }
    void TearDown() override {
        setArchiveForceZip64(false);
        TempFolderTest::TearDown();
    }
    int archive(std::string& error) {
        return archiveBackupSet(path("location"), "set", path("set.zip"), error);
    }
    // stdout and stderr are merged into the caller's string, or into a throwaway one. The tests
    // treat a return of 0 as unzip succeeding.
    int unzip(std::vector<std::string> arguments, std::string* output = nullptr) {
        std::string ignored;
        return Command("unzip")
            .args(arguments)
            .captureOutput(output ? output : &ignored)
            .mergeStderr()
            .run();
    }
};

// Text a dump would hold, long enough to span several blocks, with a run of
// random bytes that deflate cannot shrink.
std::string dumpText(size_t size) {
    // The fixed seed makes the text the same in every run, so any failure repeats.
    std::mt19937 random(42);
    std::string text;
    while (text.size() < size) {
        text += "INSERT INTO `t` VALUES (" + std::to_string(random() % 100000) + ",'row " +
                std::to_string(random()) + "');\n";
        // Random bytes go in whenever the length happens to be a multiple of 7. resize then cuts
        // the text to exactly size, possibly in the middle of a row.
        if (text.size() % 7 == 0) {
            for (int i = 0; i < 5000; ++i)
                text.push_back(static_cast<char>(random()));
        }
    }
    text.resize(size);
    return text;
}

// A member as the test creates it and expects it back after unzip.
struct Member {
    std::string name;  // under set/; folders end with "/"
    mode_t mode;
    time_t modified;
    std::string content;
};

TEST_F(SetArchiveTest, UnzipRestoresContentModesAndTimes) {
    // There are empty files and folders, one file of exactly 1 MiB, and one of 3 MiB plus a
    // remainder. The names with quotes, "$", "&", ";" and a leading dash must be stored and
    // restored as given.
    const std::vector<Member> members = {
        {"empty.conf", 0644, 1500000000, ""},
        {"empty folder/", 0700, 1400000001, ""},
        {"db/", 0750, 1300000003, ""},
        {"db/dump.sql", 0600, 1600000007, dumpText(3 * 1024 * 1024 + 12345)},
        {"db/exactly one block.sql", 0640, 1600000000, dumpText(1024 * 1024)},
        {"conf/", 0755, 1300000000, ""},
        {"conf/caf\xC3\xA9 \xE2\x82\xAC.conf", 0644, 1234567891, "euro=1\n"},
        {"conf/odd 'name' \"with\" $x & ;.conf", 0755, 1234567890, "#!/bin/sh\n"},
        {"conf/-dash", 0444, 1234567000, "x"},
    };
    // The whole round trip runs twice, classic and forced zip64, and out and set.zip are removed
    // at the end of each pass.
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "classic");
        setArchiveForceZip64(zip64);
        for (const auto& m : members) {
            std::string p = path("location/set/" + m.name);
            if (m.name.back() == '/') {
                // The folder may still exist from the first pass, so a failed mkdir is not
                // checked.
                mkdir(p.c_str(), 0755);
            } else {
                write("location/set/" + m.name, m.content);
            }
        }
        // Modes and times last: children change their folder's time.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            std::string p = path("location/set/" + it->name);
            ASSERT_EQ(chmod(p.c_str(), it->mode), 0);
            const struct timespec times[2] = {{it->modified, 0}, {it->modified, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        }

        std::string error;
        ASSERT_EQ(archive(error), 0) << error;
        std::string output;
        ASSERT_EQ(unzip({"-t", path("set.zip")}, &output), 0) << output;
        ASSERT_EQ(unzip({"-Z1", path("set.zip")}, &output), 0) << output;
        // The listing must begin with the set folder itself and hold one line for that folder plus
        // one line per member.
        EXPECT_EQ(output.rfind("set/\n", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1 + members.size()) << output;
        if (zip64) {
            std::string bytes = read("set.zip");
            // Forced zip64 must leave in the file the same zip64 end record signature that the
            // end-record test checks at offset 0.
            EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
        }

        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        ASSERT_EQ(unzip({"-q", path("set.zip"), "-d", path("out")}, &output), 0) << output;
        for (const auto& m : members) {
            SCOPED_TRACE(m.name);
            FileInfo info;
            ASSERT_EQ(readFileInfo(path("out/set/" + m.name), info), 0);
            EXPECT_EQ(info.mode & 07777, m.mode);
            EXPECT_EQ(info.modified.tv_sec, m.modified);
            if (m.name.back() != '/') {
                // EXPECT_TRUE on == keeps megabytes of content out of the failure message, which
                // EXPECT_EQ would print.
                EXPECT_TRUE(read("out/set/" + m.name) == m.content);
            }
        }
        // Sources are made writable again at 0755 so the second pass can rewrite files such as the
        // 0444 one.
        Command("rm").args({"-rf", "--", path("out"), path("set.zip")}).run();
        for (const auto& m : members)
            chmod(path("location/set/" + m.name).c_str(), 0755);
    }
}

// Links inside the set are stored as links. The outside file's name must not enter the archive,
// and unzip must restore the links pointing at the same targets.
TEST_F(SetArchiveTest, LinksAreNeitherFollowedNorWrittenThrough) {
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    write("outside/secret", "secret");
    write("location/set/real.sql", "data");
    ASSERT_EQ(symlink(path("outside").c_str(), path("location/set/folder link").c_str()), 0);
    ASSERT_EQ(symlink(path("outside/secret").c_str(), path("location/set/file link").c_str()), 0);

    // A link planted where the archive goes: refused, its target untouched.
    write("victim", "keep");
    // set.zip is a link to victim, so archiving must fail with EEXIST instead of writing through
    // it.
    ASSERT_EQ(symlink(path("victim").c_str(), path("set.zip").c_str()), 0);
    std::string error;
    EXPECT_EQ(archive(error), EEXIST);
    EXPECT_EQ(read("victim"), "keep");
    ASSERT_EQ(unlink(path("set.zip").c_str()), 0);

    ASSERT_EQ(archive(error), 0) << error;
    std::string output;
    ASSERT_EQ(unzip({"-t", path("set.zip")}, &output), 0) << output;
    ASSERT_EQ(unzip({"-Z1", path("set.zip")}, &output), 0);
    // "secret" would appear in the listing only if the folder link were followed into outside.
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    ASSERT_EQ(unzip({"-q", path("set.zip"), "-d", path("out")}, &output), 0) << output;
    // The links come back as links to the same targets.
    FileInfo info;
    ASSERT_EQ(readFileInfo(path("out/set/folder link"), info), 0);
    EXPECT_EQ(info.type, FileType::Symlink);
    char target[4096] = {};
    ASSERT_GT(readlink(path("out/set/file link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path("outside/secret"));
}

// Each bad set name must return its errno, fill in error and leave no set.zip. ".." and a name
// with "/" give EINVAL, and "link", a symlink to the real set folder, gives ELOOP.
TEST_F(SetArchiveTest, FailuresLeaveNoArchive) {
    std::string error;
    struct Case {
        std::string set;
        int error;
    } cases[] = {{"missing", ENOENT}, {"..", EINVAL}, {"a/b", EINVAL}, {"link", ELOOP}};
    ASSERT_EQ(symlink(path("location/set").c_str(), path("location/link").c_str()), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(archiveBackupSet(path("location"), c.set, path("set.zip"), error), c.error)
            << c.set;
        EXPECT_FALSE(error.empty());
        EXPECT_NE(access(path("set.zip").c_str(), F_OK), 0) << c.set;
    }
}

// A file that grows while read (a log, a dump still running) is archived
// as it was when opened; the archive stays consistent and finishes.
TEST_F(SetArchiveTest, FileGrowingWhileReadIsArchivedConsistently) {
    write("location/set/growing.log", dumpText(2 * 1024 * 1024));
    std::atomic<bool> stop{false};
    // The writer appends up to 512 chunks of 64 KiB, 32 MiB in all, while the archive runs, and it
    // stops early once stop is set.
    std::thread writer([this, &stop] {
        int fd = ::open(path("location/set/growing.log").c_str(), O_WRONLY | O_APPEND);
        std::string chunk = dumpText(64 * 1024);
        for (int i = 0; i < 512 && !stop && fd >= 0; ++i) {
            if (::write(fd, chunk.data(), chunk.size()) < 0)
                break;
        }
        if (fd >= 0)
            ::close(fd);
    });
    std::string error;
    int rc = archive(error);
    stop = true;
    writer.join();
    ASSERT_EQ(rc, 0) << error;
    std::string output;
    ASSERT_EQ(unzip({"-t", path("set.zip")}, &output), 0) << output;
    ASSERT_EQ(unzip({"-q", path("set.zip"), "-d", path("out")}, &output), 0) << output;
    std::string archived = read("out/set/growing.log");
    std::string now = read("location/set/growing.log");
    // Appends only add to the end, so the archived copy must hold at least the starting 2 MiB and
    // be a prefix of the file as it is now.
    ASSERT_GE(archived.size(), 2u * 1024 * 1024);
    EXPECT_TRUE(now.compare(0, archived.size(), archived) == 0);
}

}  // namespace
