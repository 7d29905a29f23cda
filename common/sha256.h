// SHA-256 (FIPS 180-4, by OpenSSL) over data given in pieces, and of whole
// files read in bounded pieces: what the integrity manifest of a backup set
// and the object store's request signatures are made of.
#ifndef OVIX_COMMON_SHA256_H
#define OVIX_COMMON_SHA256_H

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(const std::string& data) { update(data.data(), data.size()); }
    // The digest as 64 lower-case hexadecimal digits. Ends the hash: call
    // once, after the last update. Empty when the hash could not be made
    // (no memory for it), which matches no digest.
    std::string hexDigest();

private:
    // OpenSSL's digest context: the processor's SHA instructions where it
    // has them, several times the speed of portable code.
    evp_md_ctx_st* context_;
    bool failed_ = false;
};

// The digest of the regular file at path, reached without following a final
// link, read 64 KiB at a time. Returns 0 or the errno value of the failure
// (ELOOP for a link, EINVAL for anything but a regular file).
int sha256File(const std::string& path, std::string& hexDigest);
// The same for the open file fd, from its current offset.
int sha256Fd(int fd, std::string& hexDigest);

#endif
