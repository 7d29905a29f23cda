// SHA-256 (FIPS 180-4) over data given in pieces, and of whole files read in
// bounded pieces: what the integrity manifest of a backup set is made of.
#ifndef OVIX_COMMON_SHA256_H
#define OVIX_COMMON_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();

    void update(const void* data, std::size_t size);
    void update(const std::string& data) { update(data.data(), data.size()); }
    // The digest as 64 lower-case hexadecimal digits. Ends the hash: call
    // once, after the last update.
    std::string hexDigest();

private:
    void block(const unsigned char* data);

    std::uint32_t state_[8];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed
};

// The digest of the regular file at path, reached without following a final
// link, read 64 KiB at a time. Returns 0 or the errno value of the failure
// (ELOOP for a link, EINVAL for anything but a regular file).
int sha256File(const std::string& path, std::string& hexDigest);
// The same for the open file fd, from its current offset.
int sha256Fd(int fd, std::string& hexDigest);

#endif
