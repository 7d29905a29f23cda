// What the FTP client is told besides host and login: the FTPTLS value, the
// key pin file, the pin of a key and the trace's masked password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ftpoptions.h"
#include "tempfolder.h"

namespace {

const std::string kPin = "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

TEST(FtpOptions, TlsValue) {
    const std::vector<std::pair<std::string, FtpTls>> cases = {
        {"require", FtpTls::Require}, {"REQUIRE", FtpTls::Require}, {" Try ", FtpTls::Try},
        {"try", FtpTls::Try},         {"off", FtpTls::Off},         {"Off\t", FtpTls::Off},
        {"", FtpTls::Try},
        // Mistyped or unknown: never less protection than asked.
        {"of", FtpTls::Require},      {"no", FtpTls::Require},      {"tls", FtpTls::Require},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseFtpTls(c.first), c.second) << "[" << c.first << "]";
    }
}

TEST(FtpOptions, PinText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {kPin, true},
        {kPin + "\n", true},
        {kPin + "\r\n", true},
        {"", false},
        {"\n", false},
        {kPin + "\n" + kPin + "\n", false},        // two lines
        {kPin + "\n\n", false},                    // a line after it
        {" " + kPin, false},                       // blank before
        {kPin + " ", false},                       // blank after
        {"sha1//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", false},
        {"SHA256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", false},
        {"sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuF=", false},   // short
        {"sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFUU", false},  // no padding
        {"sha256//47DEQpj8HBSa+/TImW+5JCeu eRkm5NMpJWZG3hSuFU=", false},  // blank inside
        {kPin + ";" + kPin, false},                // more than one pin
        {"/etc/ssl/server.pem", false},            // a file name, not a pin
    };
    for (const auto& c : cases) {
        std::string pin = "untouched";
        EXPECT_EQ(parsePinText(c.first, pin), c.second) << "[" << c.first << "]";
        EXPECT_EQ(pin, c.second ? kPin : "untouched") << "[" << c.first << "]";
    }
}

class PinFile : public TempFolderTest {};

TEST_F(PinFile, ReadOnlyFromARegularFileNamedItself) {
    std::string pin;
    EXPECT_EQ(readPinFile(path("missing.pin"), pin), ENOENT);

    write("good.pin", kPin + "\n");
    EXPECT_EQ(readPinFile(path("good.pin"), pin), 0);
    EXPECT_EQ(pin, kPin);

    // A link, even to a good pin, is not followed.
    ASSERT_EQ(::symlink(path("good.pin").c_str(), path("link.pin").c_str()), 0);
    EXPECT_EQ(readPinFile(path("link.pin"), pin), EINVAL);
    ASSERT_EQ(::mkdir(path("folder.pin").c_str(), 0700), 0);
    EXPECT_EQ(readPinFile(path("folder.pin"), pin), EINVAL);
    write("big.pin", kPin + std::string(kMaxPinFileBytes, '\n'));
    EXPECT_EQ(readPinFile(path("big.pin"), pin), EINVAL);
    write("bad.pin", "sha256//not a pin\n");
    EXPECT_EQ(readPinFile(path("bad.pin"), pin), EINVAL);
}

TEST(FtpOptions, PublicKeyPinIsTheBase64OfItsSha256) {
    // Known SHA-256 values: of no bytes and of "abc".
    EXPECT_EQ(publicKeyPin(nullptr, 0), kPin);
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(publicKeyPin(abc, sizeof abc),
              "sha256//ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    std::string pin;
    EXPECT_TRUE(parsePinText(publicKeyPin(abc, sizeof abc), pin)) << "a pin the file takes";
}

TEST(FtpOptions, TraceMasksThePassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PASS secret\r\n", "PASS ********"},
        {"pass two words\r\n", "pass ********"},
        {"PASS \r\n", "PASS ********"},
        {"PASS\r\n", "PASS ********"},
        {"PASV\r\n", "PASV"},
        {"USER backup\r\n", "USER backup"},
        {"STOR PASS secret\r\n", "STOR PASS secret"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maskedFtpCommand(c.first), c.second) << c.first;
    }
}

}  // namespace
