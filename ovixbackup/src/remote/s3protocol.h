// Pure pieces of the S3 protocol: the endpoint a configuration names, the
// encoding of object keys and of query strings as the request signature
// wants them, and the readers of the service's XML answers (object and
// upload listings, a new upload's id, errors). Nothing here touches the
// network, so tables of cases and the fuzzer test all of it.
#ifndef OVIXBACKUP_S3PROTOCOL_H
#define OVIXBACKUP_S3PROTOCOL_H

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The largest answer read from the service (a listing page of 1,000 keys
// is a few hundred KiB): larger is refused, not cut.
constexpr std::size_t kMaxS3AnswerBytes = 16 * 1024 * 1024;

struct S3Endpoint {
    std::string scheme;  // "http" or "https"
    std::string host;    // a name, an IPv4 address or a bracketed IPv6 address
    int port = 0;        // 0: the scheme's own
    std::string path;    // "" or "/base" (a service behind a path), no "/" at the end
};

// Reads "http(s)://host[:port][/path]" (no user, query or fragment; the
// path of plain URL characters).
bool parseS3Endpoint(const std::string& url, S3Endpoint& endpoint);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9
// - _ . ~), in upper-case hex; "/" is kept when keepSlash (object keys in
// a path).
std::string s3Encode(const std::string& text, bool keepSlash);

// The canonical query string: keys sorted (then values), both encoded, "="
// always written ("uploads=").
std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> params);

// The URL of key (empty: the bucket) in bucket, path-style, with the
// canonical query (none when query is empty).
std::string s3Url(const S3Endpoint& endpoint, const std::string& bucket, const std::string& key,
                  const std::string& query);

// "2026-12-13T12:00:00.000Z" (fractions optional) as UTC; false otherwise.
bool parseS3Time(const std::string& text, time_t& when);

struct S3Object {
    std::string key;
    long long size = -1;
    time_t lastModified = 0;
};

struct S3Upload {
    std::string key;
    std::string uploadId;
    time_t initiated = 0;
};

// What one XML answer of the service says; fields it does not carry stay
// empty.
struct S3Answer {
    std::string errorCode;  // <Error><Code>
    std::string errorMessage;
    std::vector<S3Object> objects;          // ListObjectsV2 <Contents>
    std::vector<std::string> prefixes;      // <CommonPrefixes><Prefix>
    bool truncated = false;                 // <IsTruncated>true
    std::string nextContinuationToken;      // ListObjectsV2
    std::string uploadId;                   // InitiateMultipartUploadResult
    std::vector<S3Upload> uploads;          // ListMultipartUploadsResult <Upload>
    std::string nextKeyMarker;              // ListMultipartUploads
    std::string nextUploadIdMarker;
};

// Reads an XML answer. False when it is not well-formed XML.
bool parseS3Answer(const std::string& xml, S3Answer& answer);

// The body of CompleteMultipartUpload for the parts' ETags, in order
// (part numbers from 1).
std::string completeUploadBody(const std::vector<std::string>& etags);

// Escapes &, <, >, " and ' for XML text.
std::string xmlEscape(const std::string& text);

#endif
