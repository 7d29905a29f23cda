// What the FTP client is told besides host and login: whether it asks for
// TLS (the panel's "FTPTLS"), the key pin it trusts the server by (the
// install folder's etc/ftpserver.pin) and how its protocol trace hides the
// password. Pure readers of text, apart from readPinFile.
#ifndef OVIXBACKUP_FTPOPTIONS_H
#define OVIXBACKUP_FTPOPTIONS_H

#include <cstddef>
#include <string>

// How the client protects its connections.
enum class FtpTls {
    Off,      // never TLS
    Try,      // AUTH TLS; a server without TLS is used in clear, with a warning
    Require,  // AUTH TLS; a server without TLS gets nothing, not even USER
};

// The FTPTLS value text ("require", "try" or "off", any case, blanks around
// allowed). Any other text is taken as Require, so that a mistyped setting
// never lowers the protection. Empty text is the default, Try.
FtpTls parseFtpTls(const std::string& text);

// The pin file's name below the install folder.
constexpr const char* kFtpPinFile = "/etc/ftpserver.pin";
// The longest pin file read.
constexpr std::size_t kMaxPinFileBytes = 1024;

// The text of a pin file: one line "sha256//<base64 of 32 bytes>", with or
// without a line end (CRLF or LF). False for anything else (more lines,
// blanks inside, another hash, a wrong length).
bool parsePinText(const std::string& text, std::string& pin);

// Reads the pin file at path without following a link (a regular file of at
// most kMaxPinFileBytes). Returns 0 with pin set, ENOENT when there is no
// file, or another errno (EINVAL for a file that holds no valid pin).
int readPinFile(const std::string& path, std::string& pin);

// The pin of a public key in DER form (SubjectPublicKeyInfo), as libcurl
// compares it: "sha256//" and the base64 of its SHA-256.
std::string publicKeyPin(const unsigned char* der, std::size_t length);

// A command line of the protocol trace as it may be shown: PASS (any case)
// keeps its verb and shows ******** for its argument; line ends removed.
std::string maskedFtpCommand(const std::string& line);

#endif
