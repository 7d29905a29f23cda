// The daemon's S3 client, on libcurl with its AWS Signature Version 4: the
// requests a remote backup makes of an object store (one bucket, path-style
// URLs, so any S3-compatible service on any host name works). One libcurl
// handle per client, so one connection serves the requests of a run.
//
// Limits as for the FTP client: a request without a body in transit may
// take at most kS3RequestMs in all; a transfer slower than kS3LowSpeed bytes
// a second over the stall time is stalled. The secret key is given to
// libcurl as the password of the request (never on a command line or in a
// URL) and the trace shows no signature.
#ifndef OVIXBACKUP_S3CLIENT_H
#define OVIXBACKUP_S3CLIENT_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "s3protocol.h"

constexpr int kS3StallMs = 60 * 1000;
constexpr long kS3RequestMs = 60 * 1000;
constexpr long kS3LowSpeed = 1024;
// The most unfinished uploads a listing may name.
constexpr std::size_t kMaxS3Uploads = 100000;
// The most archives the purge's listing may name.
constexpr std::size_t kMaxS3Archives = 100000;

struct S3Settings {
    std::string endpoint;  // "https://host[:port]"
    std::string region = "us-east-1";
    std::string bucket;
    std::string accessKey;
    std::string secretKey;
    bool trace = false;  // requests and answers' headers on standard output
    int stallMs = kS3StallMs;
};

class S3Client {
public:
    explicit S3Client(const S3Settings& settings);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Whether the settings name a usable endpoint and bucket.
    bool usable() const { return usable_; }

    // Whether the bucket exists and the keys may use it.
    bool checkBucket();
    // Every object whose key begins with prefix, a page of up to 1,000 at a
    // time (each page one request); with delimiter "/", keys below a further
    // "/" are left out. each returns false to stop. False when a page could
    // not be read.
    bool listObjects(const std::string& prefix, const std::string& delimiter,
                     const std::function<bool(const S3Object&)>& each);
    // Stores the open file's bytes from its current offset (size of them) as
    // key, with the headers given ("x-amz-meta-...: value").
    bool putObject(const std::string& key, int file, long long size,
                   const std::vector<std::string>& headers);
    // The size of key, by HEAD.
    bool objectSize(const std::string& key, long long& size);
    bool deleteObject(const std::string& key);

    bool createUpload(const std::string& key, std::string& uploadId);
    // Sends part number (from 1) of the upload; etag receives its ETag.
    bool uploadPart(const std::string& key, const std::string& uploadId, int number,
                    const std::string& data, std::string& etag);
    bool completeUpload(const std::string& key, const std::string& uploadId,
                        const std::vector<std::string>& etags);
    bool abortUpload(const std::string& key, const std::string& uploadId);
    // The unfinished multipart uploads of keys beginning with prefix.
    bool listUploads(const std::string& prefix, std::vector<S3Upload>& uploads);

    // Why the last request failed: the service's error code and message with
    // the HTTP status, or libcurl's error text.
    const std::string& lastError() const { return error_; }
    int lastStatus() const { return status_; }
    // Requests sent since the client was made.
    long requestsSent() const { return requests_; }
    // The service's clock of its last answer ("Date"), 0 when none came.
    time_t serverTime() const { return serverTime_; }
    // The host of the endpoint, for messages.
    const std::string& endpointName() const { return endpointName_; }
    bool endpointIsClearText() const { return endpoint_.scheme == "http"; }
    // Puts back the reason of an earlier failure (after a clean-up request).
    void keepError(const std::string& reason) { error_ = reason; }

    struct Callbacks;

private:
    struct Request {
        const char* method = "GET";  // GET, HEAD, PUT, POST, DELETE
        std::string key;
        std::string query;           // canonical already
        std::vector<std::string> headers;
        std::string payloadHash;     // x-amz-content-sha256; empty: the empty body's
        const std::string* body = nullptr;  // PUT/POST from memory
        int file = -1;                      // PUT from a file
        long long fileSize = 0;
    };
    bool perform(const Request& request);
    bool setOptions(const Request& request, void* headerList);
    void noteFailure(int code);
    void print(const std::string& text);

    S3Settings settings_;
    S3Endpoint endpoint_;
    std::string endpointName_;
    bool usable_ = false;
    void* curl_ = nullptr;
    long requests_ = 0;
    int status_ = 0;
    std::string error_;
    time_t serverTime_ = 0;
    char errorBuffer_[256] = {};

    // Filled by the callbacks during a request.
    std::string answer_;
    bool answerTooLarge_ = false;
    std::string etag_;
    const std::string* sendBody_ = nullptr;
    std::size_t sent_ = 0;
    int sendFile_ = -1;
    long long fileLeft_ = 0;
    bool readFailed_ = false;
};

#endif
