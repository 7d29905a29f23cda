/*
 * Checks the text of S3 settings with small character tests of its own that cover ASCII alone. The
 * endpoint is split into scheme, authority and path, the authority into host and port, and the
 * host into labels between dots. Regions, buckets and prefixes are checked character by character
 * and then by shape. None of the checks touch the network or any state.
 */
#include "s3names.h"

#include <cstdlib>

#include "extractToken.h"

namespace {

constexpr std::size_t kMaxHostLabel = 63;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxPortDigits = 5;
constexpr long kMaxPort = 65535;
constexpr std::size_t kMinBucket = 3;
constexpr std::size_t kMaxBucket = 63;
constexpr std::size_t kIPv4Dots = 3;

// Byte ranges are used instead of <cctype>, whose answers follow the locale and are undefined for
// negative char values.
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool isLetter(char c) {
    return isLower(c) || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c) {
    return isLetter(c) || isDigit(c);
}

// Printable ASCII, the blank included.
bool isPrintable(char c) {
    return c >= ' ' && c <= '~';
}

bool isHostLabel(const std::string& label) {
    if (label.empty() || label.size() > kMaxHostLabel || label.front() == '-' ||
        label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!isLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > kMaxHostName) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        // When no dot is left, dot is npos and dot - start is huge, so substr takes the rest of
        // the text. A leading, trailing or doubled dot yields an empty label, which is refused:
        // "a..b" fails at its second label.
        if (!isHostLabel(host.substr(start, dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool isPort(const std::string& port) {
    // The five-digit cap keeps strtol well within long: "99999" is read and then refused by the
    // range, and "0" is refused by the lower bound.
    if (port.empty() || port.size() > kMaxPortDigits || !isInteger(port)) {
        return false;
    }
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= kMaxPort;
}

// "host" or "host:port", without a user name.
bool isAuthority(const std::string& authority) {
    // The first colon splits host from port, so "h:1:2" gives the port "1:2", which is refused.
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        return isHostName(authority);
    }
    return isHostName(authority.substr(0, colon)) && isPort(authority.substr(colon + 1));
}

// The text after the scheme, or nothing when the scheme is neither.
bool afterScheme(const std::string& url, std::string& rest) {
    for (const char* scheme : {"https://", "http://"}) {
        if (startsWithIgnoreCase(url, scheme)) {
            rest = url.substr(std::string(scheme).size());
            return true;
        }
    }
    return false;
}

// Four groups of digits between dots: S3 refuses such a bucket name.
bool isShapedLikeIPv4(const std::string& name) {
    std::size_t dots = 0;
    for (char c : name) {
        if (c == '.') {
            ++dots;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return dots == kIPv4Dots;
}

// The folders of a prefix are the pieces before each "/"; the piece after
// the last "/" is the beginning of the names below it.
bool hasOnlyNamedFolders(const std::string& prefix) {
    std::size_t start = 0;
    // Only pieces followed by a "/" are checked: in "a/b" the "b" is the beginning of a name and
    // may be anything, whereas "a/./" and "a//" are refused.
    for (std::size_t slash = prefix.find('/'); slash != std::string::npos;
         slash = prefix.find('/', start)) {
        const std::string folder = prefix.substr(start, slash - start);
        if (folder.empty() || folder == "." || folder == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace

bool isValidS3Endpoint(const std::string& url) {
    for (char c : url) {
        // A blank, "@", "?" and "#" are refused anywhere in the URL, the path included.
        if (!isPrintable(c) || c == ' ' || c == '@' || c == '?' || c == '#') {
            return false;
        }
    }
    std::string rest;
    if (!afterScheme(url, rest)) {
        return false;
    }
    return isAuthority(rest.substr(0, rest.find('/')));
}

bool isValidS3Region(const std::string& region) {
    // The first character is tested on its own because "-" and "_" are taken only after it: "-eu"
    // fails, "eu-1" passes.
    if (region.empty() || region.size() > kMaxS3RegionLength || !isLetterOrDigit(region[0])) {
        return false;
    }
    for (char c : region) {
        if (!isLetterOrDigit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

bool isValidS3Bucket(const std::string& bucket) {
    if (bucket.size() < kMinBucket || bucket.size() > kMaxBucket) {
        return false;
    }
    auto isLowerOrDigit = [](char c) { return isLower(c) || isDigit(c); };
    // Front and back are checked apart from the rest, since "." and "-" are taken only inside the
    // name.
    if (!isLowerOrDigit(bucket.front()) || !isLowerOrDigit(bucket.back())) {
        return false;
    }
    for (char c : bucket) {
        if (!isLowerOrDigit(c) && c != '.' && c != '-') {
            return false;
        }
    }
    return bucket.find("..") == std::string::npos && !isShapedLikeIPv4(bucket);
}

bool isValidS3Prefix(const std::string& prefix) {
    // The empty prefix passes every test below and stands for no prefix.
    if (prefix.size() > kMaxS3PrefixLength || (!prefix.empty() && prefix[0] == '/')) {
        return false;
    }
    for (char c : prefix) {
        if (!isPrintable(c)) {
            return false;
        }
    }
    return hasOnlyNamedFolders(prefix);
}
