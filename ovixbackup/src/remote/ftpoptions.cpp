/*
 * Reads the FTP settings that arrive as text. parseFtpTls maps the panel's word to an FtpTls mode,
 * and readPinFile opens and checks a pin file before parsePinText validates its single line.
 * publicKeyPin builds the same "sha256//" form from a key's DER bytes. maskedFtpCommand hides a
 * PASS line's argument for the trace. The functions share no state.
 */
#include "ftpoptions.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <strings.h>

#include "filetext.h"
#include "sysutil.h"

namespace {

const char* const kPinPrefix = "sha256//";
// Base64 of 32 bytes: 43 characters and one "=".
constexpr std::size_t kPinBase64Length = 44;

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool isBase64Char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
}

}  // namespace

// After trimming and ignoring case, empty or "try" gives Try and "off" gives Off; any other word,
// a misspelling included, gives Require.
FtpTls parseFtpTls(const std::string& text) {
    const std::string value = trimmed(text);
    if (value.empty() || ::strcasecmp(value.c_str(), "try") == 0) {
        return FtpTls::Try;
    }
    if (::strcasecmp(value.c_str(), "off") == 0) {
        return FtpTls::Off;
    }
    return FtpTls::Require;
}

bool parsePinText(const std::string& text, std::string& pin) {
    std::string line = text;
    // Only one trailing LF or CRLF is removed, so a second line or trailing blanks make the length
    // wrong and the pin is refused.
    if (line.size() >= 1 && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    const std::string prefix = kPinPrefix;
    if (line.size() != prefix.size() + kPinBase64Length || line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string encoded = line.substr(prefix.size());
    // The last character is checked apart for '=': 32 bytes encode to 43 characters and one pad,
    // which makes 52 characters with the prefix.
    for (std::size_t i = 0; i + 1 < encoded.size(); ++i) {
        if (!isBase64Char(encoded[i])) {
            return false;
        }
    }
    if (encoded.back() != '=') {
        return false;
    }
    pin = line;
    return true;
}

int readPinFile(const std::string& path, std::string& pin) {
    // O_NONBLOCK keeps open from waiting on a FIFO at the path, and the fstat check below then
    // refuses anything not regular.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // A link in the file's place is refused like any other bad file.
        return errno == ELOOP ? EINVAL : errno;
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxPinFileBytes) {
        return EINVAL;
    }
    std::string text;
    if (const int error = readWholeFd(fd.get(), text); error != 0) {
        return error;
    }
    if (text.size() > kMaxPinFileBytes) {
        return EINVAL;  // grew since
    }
    // Returns 0 or an errno value; a bad format gives EINVAL, as a link or a non-regular file
    // does.
    return parsePinText(text, pin) ? 0 : EINVAL;
}

std::string publicKeyPin(const unsigned char* der, std::size_t length) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(der, length, digest);
    // 32 bytes take 4 * ((32 + 2) / 3) = 44 Base64 characters, plus the terminator EVP_EncodeBlock
    // writes, so 45 bytes.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = ::EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return kPinPrefix + std::string(reinterpret_cast<const char*>(encoded),
                                    static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string maskedFtpCommand(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // PASS matches only as a whole word in any case, so "PASSX" shows unchanged; the word keeps
    // its case and its argument becomes eight stars. Trailing CR and LF are stripped from every
    // line.
    if (text.size() >= 4 && ::strncasecmp(text.c_str(), "PASS", 4) == 0 &&
        (text.size() == 4 || text[4] == ' ')) {
        return text.substr(0, 4) + " ********";
    }
    return text;
}
