// The FTP reply framing and the readers of passive-mode answers, FEAT and
// MLSD lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftpreply.h"

namespace {

// consumed is the byte count of the first complete reply; code and consumed are compared only for
// Complete cases.
struct FramingCase {
    const char* what;
    std::string bytes;
    ReplyScan scan;
    int code;
    std::size_t consumed;  // for Complete
};

// scanReply reads one reply from the front of a buffer. A "ddd-" line opens a multi-line reply
// that ends only at a line with the same code and a blank. So "220-a\r\n220-b\r\n220 c\r\n" is
// 7+7+7=21 bytes, while "331 pw\r\n" is 8 and leaves "230 ok" for the next call. Inner lines
// without a code are allowed: 15+22+7+9=53 in the FEAT case.
TEST(FtpReply, Framing) {
    // The four-byte prefix pushes the line past kMaxReplyLine. Cut to kMaxReplyLine+10 bytes with
    // no line end, it is already Bad, so the scanner does not wait for the end of an over-long
    // line.
    const std::string longLine = "220 " + std::string(kMaxReplyLine, 'x') + "\r\n";
    const std::vector<FramingCase> cases = {
        {"one line", "220 ready\r\n", ReplyScan::Complete, 220, 11},
        {"bare LF", "220 ready\n", ReplyScan::Complete, 220, 10},
        {"code alone", "200\r\n", ReplyScan::Complete, 200, 5},
        {"second reply stays", "331 pw\r\n230 ok\r\n", ReplyScan::Complete, 331, 8},
        {"multi-line", "220-a\r\n220-b\r\n220 c\r\n", ReplyScan::Complete, 220, 21},
        {"multi-line, inner lines without code",
         "211-Features:\r\n MLST size*;modify*;\r\n SIZE\r\n211 End\r\n", ReplyScan::Complete, 211,
         53},
        {"other code inside does not end it", "220-a\r\n230 x\r\n220 z\r\n", ReplyScan::Complete,
         220, 21},
        {"same code and dash does not end it", "220-a\r\n220-b\r\n", ReplyScan::NeedMore, 0, 0},
        {"no line end yet", "220 rea", ReplyScan::NeedMore, 0, 0},
        {"greeting cut in the middle", "220-Welcome\r\n220 rea", ReplyScan::NeedMore, 0, 0},
        {"empty", "", ReplyScan::NeedMore, 0, 0},
        {"no code", "hello\r\n", ReplyScan::Bad, 0, 0},
        {"code out of range", "620 x\r\n", ReplyScan::Bad, 0, 0},
        {"code without blank", "220x\r\n", ReplyScan::Bad, 0, 0},
        {"two digits", "22 x\r\n", ReplyScan::Bad, 0, 0},
        {"over-long line", longLine, ReplyScan::Bad, 0, 0},
        {"over-long line not yet ended", longLine.substr(0, kMaxReplyLine + 10), ReplyScan::Bad, 0,
         0},
    };
    for (const FramingCase& c : cases) {
        FtpReply reply;
        std::size_t consumed = 0;
        ReplyScan scan = scanReply(c.bytes, reply, consumed);
        EXPECT_EQ(scan, c.scan) << c.what;
        if (c.scan == ReplyScan::Complete) {
            EXPECT_EQ(reply.code, c.code) << c.what;
            EXPECT_EQ(consumed, c.consumed) << c.what;
        }
    }
}

// kMaxReplyLines+1 inner lines plus the opening and closing lines exceed the line limit, so a
// well-formed reply is still Bad.
TEST(FtpReply, TooManyLinesIsBad) {
    std::string bytes = "220-a\r\n";
    for (std::size_t i = 0; i < kMaxReplyLines + 1; ++i) {
        bytes += " more\r\n";
    }
    bytes += "220 end\r\n";
    FtpReply reply;
    std::size_t consumed = 0;
    EXPECT_EQ(scanReply(bytes, reply, consumed), ReplyScan::Bad);
}

// Whatever byte a reply is split at, the reader needs more until the last
// byte arrives, and then reads the same reply.
TEST(FtpReply, SplitAtEveryByte) {
    const std::string stream = "220-Welcome\r\n220-to us\r\n220 ready\r\n331 password\r\n";
    // The first reply is 13+11+11=35 bytes, so firstEnd is 35; any cut up to 34 is NeedMore, and
    // from 35 on the same reply is read.
    const std::size_t firstEnd = stream.find("331");
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        FtpReply reply;
        std::size_t consumed = 0;
        ReplyScan scan = scanReply(stream.substr(0, cut), reply, consumed);
        if (cut < firstEnd) {
            EXPECT_EQ(scan, ReplyScan::NeedMore) << cut;
        } else {
            ASSERT_EQ(scan, ReplyScan::Complete) << cut;
            EXPECT_EQ(reply.code, 220);
            EXPECT_EQ(consumed, firstEnd);
            // reply.text keeps every line of the reply with its CRLF, and nothing of the following
            // 331 reply.
            EXPECT_EQ(reply.text, "220-Welcome\r\n220-to us\r\n220 ready\r\n");
        }
    }
    FtpReply reply;
    std::size_t consumed = 0;
    // Feeding the rest of the stream from firstEnd yields the second reply.
    ASSERT_EQ(scanReply(stream.substr(firstEnd), reply, consumed), ReplyScan::Complete);
    EXPECT_EQ(reply.code, 331);
}

// PASV answers give six numbers after the code, with or without parentheses. The host is the first
// four joined by dots, and the port is p5*256+p6: 200*256+10=51210 and 4*256+1=1025. Five numbers,
// a value of 256, a non-digit, nothing, or a number too long to hold are refused.
TEST(FtpReply, PassiveAnswers) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
    };
    const std::vector<Case> pasv = {
        {"227 Entering Passive Mode (127,0,0,1,200,10).\r\n", true, "127.0.0.1", 51210},
        {"227 Entering Passive Mode 10,1,2,3,0,21\r\n", true, "10.1.2.3", 21},
        {"227 =127,0,0,1,4,1\r\n", true, "127.0.0.1", 1025},
        {"227 Entering Passive Mode (127,0,0,1,200)\r\n", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,256,1,1)\r\n", false, "", 0},
        {"227 Entering Passive Mode (127,0,x,1,1,1)\r\n", false, "", 0},
        {"227 Entering Passive Mode ()\r\n", false, "", 0},
        {"227 (1,2,3,4,99999999999999999999,1)\r\n", false, "", 0},
    };
    for (const Case& c : pasv) {
        std::string host;
        int port = 0;
        EXPECT_EQ(parsePasvReply(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // EPSV gives only a port, so host stays empty. Any repeated delimiter works, as "!" shows.
    // Ports above 65535 and the wrong number of delimiters are refused.
    const std::vector<Case> epsv = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", true, "", 6446},
        {"229 ok (!!!21!)\r\n", true, "", 21},
        {"229 ok (|||70000|)\r\n", false, "", 0},
        {"229 ok (||6446|)\r\n", false, "", 0},
        {"229 ok (|||6446)\r\n", false, "", 0},
        {"229 ok\r\n", false, "", 0},
    };
    for (const Case& c : epsv) {
        int port = 0;
        EXPECT_EQ(parseEpsvReply(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpReply, SizeAndTime) {
    long long size = -1;
    EXPECT_TRUE(parseSizeReply("213 1234\r\n", size));
    EXPECT_EQ(size, 1234);
    EXPECT_TRUE(parseSizeReply("213 0\r\n", size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(parseSizeReply("213-77\r\n more\r\n213 End\r\n", size));
    EXPECT_EQ(size, 77);
    EXPECT_FALSE(parseSizeReply("550 no\r\n", size));
    EXPECT_FALSE(parseSizeReply("213 12x\r\n", size));
    // A blank with no digits after it is refused, just as trailing letters are.
    EXPECT_FALSE(parseSizeReply("213 \r\n", size));
    // The largest size taken is 2^62; longer numbers are refused, not
    // overflowed (found by fuzz_ftpreply), in SIZE replies and MLSD facts.
    EXPECT_TRUE(parseSizeReply("213 4611686018427387904\r\n", size));
    EXPECT_EQ(size, 4611686018427387904LL);
    EXPECT_FALSE(parseSizeReply("213 4611686018427387905\r\n", size));
    EXPECT_FALSE(parseSizeReply("213 214748364260512083000\r\n", size));
    MlsdEntry huge;
    EXPECT_FALSE(parseMlsdLine("type=file;size=99999999999999999999999; big.zip", huge));

    // parseFtpTime takes exactly 14 digits as YYYYMMDDHHMMSS in UTC and drops a fraction after a
    // dot. Thirteen digits, month 13 or a trailing letter are refused.
    time_t when = 0;
    ASSERT_TRUE(parseFtpTime("20240309143005", when));
    EXPECT_EQ(when, 1709994605);  // 9 March 2024 14:30:05 UTC
    ASSERT_TRUE(parseFtpTime("20240309143005.123", when));
    EXPECT_EQ(when, 1709994605);
    EXPECT_FALSE(parseFtpTime("2024030914300", when));
    EXPECT_FALSE(parseFtpTime("20241309143005", when));
    EXPECT_FALSE(parseFtpTime("20240309143005Z", when));
}

// featOffersMlsd is true when a line names MLST, in any case, and its facts include type, size and
// modify, with or without "*". The fourth case lacks modify, MLSTX is another feature, and a 500
// reply has no list.
TEST(FtpReply, FeatAnnouncesMlsd) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"211-Features:\r\n MLST size*;modify*;type*;\r\n SIZE\r\n211 End\r\n", true},
        {"211-Features:\r\n MLST type*;size;modify;perm;\r\n211 End\r\n", true},
        {"211-Features:\r\n mlst Type*;Size*;Modify*;\r\n211 End\r\n", true},
        {"211-Features:\r\n MLST type*;size*;\r\n211 End\r\n", false},
        {"211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n", false},
        {"211-Features:\r\n MLSTX size*;modify*;\r\n211 End\r\n", false},
        {"500 unknown command\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(featOffersMlsd(c.first), c.second) << c.first;
    }
}

// Facts are "name=value;" pairs ended by a blank, and the name is the whole rest of the line
// without its CRLF. Fact names and the type value are read in any case and stored lowercased. An
// absent size reads as -1, and an absent modify leaves hasModify false.
TEST(FtpReply, MlsdLines) {
    MlsdEntry e;
    ASSERT_TRUE(
        parseMlsdLine("type=file;size=1830;modify=20240309143005;perm=r; index.html\r\n", e));
    EXPECT_EQ(e.name, "index.html");
    EXPECT_EQ(e.type, "file");
    EXPECT_EQ(e.size, 1830);
    EXPECT_TRUE(e.hasModify);
    EXPECT_EQ(e.modify, 1709994605);

    ASSERT_TRUE(parseMlsdLine("Type=Dir;Modify=20240309143005; a name; with blanks", e));
    EXPECT_EQ(e.type, "dir");
    EXPECT_EQ(e.name, "a name; with blanks");
    EXPECT_EQ(e.size, -1);

    ASSERT_TRUE(parseMlsdLine("type=file; nofacts", e));
    EXPECT_FALSE(e.hasModify);

    // Refused lines: names that are "..", ".", empty, or contain a slash or control byte; size or
    // modify values that do not parse; a line with no facts; and facts not followed by a blank.
    const std::vector<std::string> refused = {
        "type=file;size=1; ../escape",
        "type=file;size=1; a/b",
        "type=cdir; .",
        "type=file;size=1; ",
        std::string("type=file;size=1; bad\x01name"),
        "type=file;size=12x; a",
        "type=file;modify=2024; a",
        "no facts at all",
        "type=file;size=1;broken a",
    };
    for (const std::string& line : refused) {
        EXPECT_FALSE(parseMlsdLine(line, e)) << line;
    }
}

}  // namespace
