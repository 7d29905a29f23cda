/*
 * Wraps an OpenSSL digest context in a hash whose failed_ flag latches: once a failed init, update
 * or finalization sets it, later updates are skipped and hexDigest gives an empty string, which
 * sha256Fd reports as ENOMEM.
 */
#include "sha256.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <cerrno>
#include <vector>

#include "sysutil.h"

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(const void* data, std::size_t size) {
    if (!failed_ && size > 0) {
        failed_ = EVP_DigestUpdate(context_, data, size) != 1;
    }
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
        failed_ = true;
        return "";
    }
    failed_ = true;  // ended: a second call gives no digest
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa3 gives "a" then "3".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

int sha256File(const std::string& path, std::string& hexDigest) {
    // O_NONBLOCK keeps a pipe in the file's place from blocking the open; O_NOFOLLOW fails a final
    // link with ELOOP.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return errno;
    }
    return sha256Fd(fd.get(), hexDigest);
}

int sha256Fd(int fd, std::string& hexDigest) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    // Checked before any read, so a device or pipe is never read.
    if (!S_ISREG(info.st_mode)) {
        return EINVAL;
    }
    Sha256 hash;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        ssize_t n = readSome(fd, chunk.data(), chunk.size());
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        hash.update(chunk.data(), static_cast<std::size_t>(n));
    }
    hexDigest = hash.hexDigest();
    return hexDigest.empty() ? ENOMEM : 0;
}
