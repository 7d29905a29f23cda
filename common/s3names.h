// What the settings of an object store (S3) may hold: the endpoint URL, the
// region, the bucket and the key prefix. The wizard refuses answers that
// break these rules; the daemon may check a file edited by hand alike. Pure
// functions of the text.
#ifndef OVIX_COMMON_S3NAMES_H
#define OVIX_COMMON_S3NAMES_H

#include <cstddef>
#include <string>

// The longest key prefix taken: object keys may have 1024 bytes, and the
// names below the prefix (a webspace path) need the most of them.
constexpr std::size_t kMaxS3PrefixLength = 256;

// The longest region name taken.
constexpr std::size_t kMaxS3RegionLength = 64;

// True for an endpoint URL: "https://" or "http://" (either ignoring case),
// then a host name or IPv4 address (labels of letters, digits and "-", none
// empty, none beginning or ending with "-"), an optional ":port" (1 to
// 65535) and an optional path beginning with "/". Printable ASCII only, no
// blank, no user name ("@"), no query ("?") or fragment ("#"). An IPv6
// address in brackets is refused: the configuration file cannot carry "]".
bool isValidS3Endpoint(const std::string& url);

// True for a region name: 1 to kMaxS3RegionLength ASCII letters, digits,
// "-" and "_", beginning with a letter or digit ("us-east-1", "auto").
bool isValidS3Region(const std::string& region);

// True for a bucket name as S3 takes it: 3 to 63 characters of lower-case
// letters, digits, "." and "-", beginning and ending with a letter or digit,
// no "..", and not four groups of digits between dots (an IPv4 address).
bool isValidS3Bucket(const std::string& bucket);

// True for a key prefix; the empty text is one (no prefix). The prefix is
// put as it stands before every object name the daemon makes: the set
// archives become "<prefix>OvixBackup-<stamp>.zip" and the mirrors
// "<prefix>webspace/..." and "<prefix>mailspace/...", so "backups/" makes a
// folder and "host1-" only a name's beginning. Taken: at most
// kMaxS3PrefixLength printable ASCII characters (blanks too; no control or
// non-ASCII character, which a listing or a log could not show as it is),
// not beginning with "/" (a key has no leading "/"), and no folder of it
// empty ("a//b/") or "." or ".." ("a/../b/"): a URL path is tidied of
// those on its way, so the objects would land under another name.
bool isValidS3Prefix(const std::string& prefix);

#endif
