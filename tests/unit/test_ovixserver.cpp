/*
 * Tests the helpers for talking to the server. getResponsePacket reads an answer from a socket up
 * to a line holding a lone dot, within a time limit and an optional size cap. requestFrame builds
 * the request text, and getOvixServerIP picks an address from a hosts file under an install root.
 * maskAnswerSecrets hides passwords in answers before they are traced. The socket tests run a
 * writer thread against a local socket pair, so an answer can be split over several receives or
 * cut short by closing the writing end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "ovixserver.h"
#include "sysutil.h"

namespace {

// A connected pair of stream sockets: the test writes as the server on one
// end and the reader under test reads the other.
struct SocketPair {
    SocketPair() {
        int fds[2];
        // SOCK_CLOEXEC keeps both ends from being inherited across exec by any child the code
        // under test might start.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client.reset(fds[0]);
        server.reset(fds[1]);
    }
    UniqueFd client;
    UniqueFd server;
};

// Sends pieces one after another with a pause, so that each arrives in a
// receive of its own, then closes the server end when asked.
void serve(SocketPair& pair, std::vector<std::string> pieces, bool closeAfter) {
    for (const auto& piece : pieces) {
        ASSERT_TRUE(writeAll(pair.server.get(), piece));
        // The 20 ms pause makes each piece likely to arrive on its own, so splits such as "<comm"
        // then "and/>\r" test how a terminator spread over receives is put back together, rather
        // than one read that got everything at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (closeAfter) {
        // Resetting the server end closes it, and the reader sees end of stream. Cases without a
        // terminator depend on this to finish before the time limit.
        pair.server.reset();
    }
}

}  // namespace

TEST(GetResponsePacket, ReadsUpToTheTerminatorInAnyNumberOfReceives) {
    struct Case {
        std::vector<std::string> pieces;
        bool closeAfter;
        int result;
        std::string answer;
    };
    // Bytes after the terminator are dropped. A stream that closes before any terminator still
    // yields what arrived, even nothing, as OVIX_OK.
    const std::vector<Case> cases = {
        {{"<command/>\r\n.\r\n"}, false, OVIX_OK, "<command/>"},
        {{"<comm", "and/>\r", "\n.", "\r\n"}, false, OVIX_OK, "<command/>"},
        {{"<a/>\r\n", ".\r\n"}, false, OVIX_OK, "<a/>"},
        {{"x\r\n.\r\ntrailing"}, false, OVIX_OK, "x"},
        {{"no terminator"}, true, OVIX_OK, "no terminator"},
        {{}, true, OVIX_OK, ""},
        {{"\r\n.\r\n"}, false, OVIX_OK, ""},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        // The writer needs its own thread because the reader blocks. std::ref passes the pair
        // itself, since std::thread would otherwise copy its arguments.
        std::thread server(serve, std::ref(pair), c.pieces, c.closeAfter);
        // Starting from "stale" shows that the reader replaces its output instead of appending to
        // it.
        std::string answer = "stale";
        EXPECT_EQ(getResponsePacket(pair.client.get(), answer, 5000), c.result);
        EXPECT_EQ(answer, c.answer);
        // Joining before the pair leaves scope keeps the writer from touching descriptors that are
        // already released.
        server.join();
    }
}

TEST(GetResponsePacket, GivesUpOnSilenceAndOnOversizedAnswers) {
    {
        SocketPair pair;
        std::string answer;
        // There is no writer, and the server end stays open, so nothing arrives within 200 ms.
        EXPECT_EQ(getResponsePacket(pair.client.get(), answer, 200), OVIX_NO_ANSWER);
    }
    {
        SocketPair pair;
        std::thread server(serve, std::ref(pair), std::vector<std::string>{std::string(3000, 'x')},
                           false);
        std::string answer;
        // 3000 bytes with no terminator pass the 2048-byte cap, so the read gives up and leaves
        // the answer empty instead of holding the partial text.
        EXPECT_EQ(getResponsePacket(pair.client.get(), answer, 5000, 2048), OVIX_NO_ANSWER);
        EXPECT_TRUE(answer.empty());
        server.join();
    }
    {
        // Exactly at the cap is still an answer.
        SocketPair pair;
        std::thread server(serve, std::ref(pair),
                           std::vector<std::string>{std::string(2048, 'x') + "\r\n.\r\n"}, false);
        std::string answer;
        // 2048 bytes plus the five-byte terminator pass, so the cap counts the answer alone and
        // not the terminator.
        EXPECT_EQ(getResponsePacket(pair.client.get(), answer, 5000, 2048), OVIX_OK);
        EXPECT_EQ(answer.size(), 2048u);
        server.join();
    }
}

TEST(RequestFrame, WrapsTheActionAndEndsWithTheTerminator) {
    EXPECT_EQ(requestFrame("GetServerDNS"),
              "<command><action>GetServerDNS</action></command>\r\n.\r\n");
}

TEST(GetOvixServerIP, TakesTheFirstUsableLine) {
    char pattern[] = "/tmp/ovixip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string ins = pattern;
    ASSERT_EQ(mkdir((ins + "/etc").c_str(), 0755), 0);
    const std::string file = ins + "/etc/hosts.allow";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# comment\n\n127.0.0.1\n192.0.2.7\n10.0.0.1\n", "192.0.2.7"},
        {"127.0.0.1\n", ""},
        {"127.0.0.1 \n", "127.0.0.1 "},  // taken whole, blank included
        {" # not a comment\n", " # not a comment"},
        {"ovix.example\n", "ovix.example"},
        {"2001:db8::5", "2001:db8::5"},
        {std::string(300, '#') + "\n192.0.2.9\n", "192.0.2.9"},
        {"", ""},
    };
    for (const auto& [content, expected] : cases) {
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // file is read.
        std::ofstream(file, std::ios::trunc) << content;
        EXPECT_EQ(getOvixServerIP(ins), expected) << content;
    }
    unlink(file.c_str());
    // With the file removed the result is an empty string, not an error.
    EXPECT_EQ(getOvixServerIP(ins), "");
    rmdir((ins + "/etc").c_str());
    rmdir(ins.c_str());
}

TEST(OvixServer, TracesHidePasswords) {
    const std::string head = "<command><action>GetServerDatabases</action>";
    // Parameter names match without regard to case, and a kind attribute can mark a value too.
    // Each hidden value becomes eight asterisks whatever its length. In a DBServerInstance value
    // only the text after the third comma is hidden, so "s3cr,et" goes whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + "<parameter name=\"DBServerInstance\"><![CDATA[db,3306,root,s3cr,et]]></parameter>",
         head +
             "<parameter name=\"DBServerInstance\"><![CDATA[db,3306,root,********]]></parameter>"},
        {"<p name='dbserverinstance'>h,1,admin,pw</p>",
         "<p name='dbserverinstance'>h,1,admin,********</p>"},
        // Without a fourth field there is no password to hide.
        {"<p name=\"DBServerInstance\">h,1,admin</p>",
         "<p name=\"DBServerInstance\">h,1,admin</p>"},
        {"<p name=\"FTPPassword\">top secret</p><p name=\"FTPUser\">bob</p>",
         "<p name=\"FTPPassword\">********</p><p name=\"FTPUser\">bob</p>"},
        {"<p name=\"Admin\" kind=\"PASSWORD\"><![CDATA[x]]></p>",
         "<p name=\"Admin\" kind=\"PASSWORD\"><![CDATA[********]]></p>"},
        // A name left pending by an empty element, and a value on two lines.
        {"<p name=\"FTPPass\"></p><p name=\"word\">abc</p>",
         "<p name=\"FTPPass\"></p><p name=\"word\">********</p>"},
        {"<p name=\"DBPassword\">line one\nline two</p>", "<p name=\"DBPassword\">********</p>"},
        {"<p name=\"a>b\" n=\"Password\">v</p>", "<p name=\"a>b\" n=\"Password\">********</p>"},
        // Cut-off answers are shown as far as they go, still masked.
        {"<p name=\"FTPPassword\"><![CDATA[abc", "<p name=\"FTPPassword\"><![CDATA[********"},
        {"<p name=\"WebDomain\">example.com</p>", "<p name=\"WebDomain\">example.com</p>"},
    };
    for (const auto& [answer, masked] : cases) {
        EXPECT_EQ(maskAnswerSecrets(answer), masked) << answer;
    }
}
