/*
 * Runs S3 requests through one libcurl easy handle that is kept for the client's life. Each public
 * method fills a Request, and perform resets the per-request fields, builds the header list and
 * calls setOptions. libcurl then signs and sends the request, driving the Callbacks, which fill
 * answer_, etag_ and serverTime_, or feed the body from memory or from a file descriptor. After
 * the transfer, noteFailure turns a libcurl code or a non-2xx answer into error_. The listing
 * methods page with tokens or markers and fail when the service repeats them. Calls on one client
 * must not overlap, since they share the handle and these fields.
 */
#include "s3client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "s3names.h"
#include "sha256.h"

namespace {

// Payload hash perform sends when a request sets none.
const char* const kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Sent as the payload hash of a file upload, so the file is not read twice to hash it before
// sending.
const char* const kUnsignedPayload = "UNSIGNED-PAYLOAD";

// curl_ is held as void* in the class; this casts it back for each libcurl call.
CURL* handleOf(void* curl) {
    return static_cast<CURL*>(curl);
}

// Header names compare without case. False when text is shorter than head.
bool startsWithNoCase(const std::string& text, const char* head) {
    const std::size_t n = std::strlen(head);
    return text.size() >= n && ::strncasecmp(text.c_str(), head, n) == 0;
}

// Strips trailing CR, LF and spaces, and leading spaces only; tabs stay. For example, ` "abc"\r\n`
// becomes `"abc"`.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') {
        ++start;
    }
    return text.substr(start);
}

// A header line of the trace, with the signature left out.
std::string traced(const std::string& line) {
    // Matched without case, so any spelling of the header is hidden.
    if (startsWithNoCase(line, "authorization:")) {
        return "Authorization: <signature>";
    }
    return trimmed(line);
}

}  // namespace

struct S3Client::Callbacks {
    // Called with one header line at a time, line end included. A later ETag or Date line
    // overwrites an earlier one. Returning n tells libcurl that the whole line was taken.
    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<S3Client*>(user);
        const size_t n = size * count;
        const std::string line(data, n);
        if (startsWithNoCase(line, "etag:")) {
            client->etag_ = trimmed(line.substr(5));
        } else if (startsWithNoCase(line, "date:")) {
            // A Date that curl_getdate cannot read leaves serverTime_ at an earlier answer's
            // value, since perform never resets it.
            const time_t when = ::curl_getdate(trimmed(line.substr(5)).c_str(), nullptr);
            if (when > 0) {
                client->serverTime_ = when;
            }
        }
        return n;
    }

    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<S3Client*>(user);
        const size_t n = size * count;
        // The answer is capped at kMaxS3AnswerBytes. Returning fewer bytes than given makes
        // libcurl stop the transfer, and the flag lets perform know why.
        if (client->answer_.size() + n > kMaxS3AnswerBytes) {
            client->answerTooLarge_ = true;
            return 0;  // refused, not cut
        }
        client->answer_.append(data, n);
        return n;
    }

    static size_t read(char* buffer, size_t size, size_t count, void* user) {
        auto* client = static_cast<S3Client*>(user);
        const size_t room = size * count;
        // A memory body is sent from sent_ on. Once all of it is sent, n is 0, which ends the
        // body.
        if (client->sendBody_ != nullptr) {
            const size_t n = std::min(room, client->sendBody_->size() - client->sent_);
            std::memcpy(buffer, client->sendBody_->data() + client->sent_, n);
            client->sent_ += n;
            return n;
        }
        // From a file, never more than fileLeft_ bytes are read, so bytes past the declared size
        // are not sent even if the file grew. A want of 0 ends the body.
        const size_t want =
            static_cast<size_t>(std::min<long long>(static_cast<long long>(room), client->fileLeft_));
        if (want == 0) {
            return 0;
        }
        for (;;) {
            const ssize_t n = ::read(client->sendFile_, buffer, want);
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A file that shrank or cannot be read: the object would be cut.
                client->readFailed_ = true;
                return CURL_READFUNC_ABORT;
            }
            client->fileLeft_ -= n;
            return static_cast<size_t>(n);
        }
    }

    // Prints only with settings_.trace and only header blocks, never body data. A block may hold
    // several lines: it is split at LF, empty lines are dropped, and each line is printed with its
    // direction.
    static int debug(CURL* /*handle*/, curl_infotype type, char* data, size_t size, void* user) {
        auto* client = static_cast<S3Client*>(user);
        if (!client->settings_.trace || (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN)) {
            return 0;
        }
        const std::string text(data, size);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t lf = text.find('\n', pos);
            const std::string line = text.substr(pos, lf == std::string::npos ? lf : lf - pos);
            pos = lf == std::string::npos ? text.size() : lf + 1;
            if (!trimmed(line).empty()) {
                client->print((type == CURLINFO_HEADER_OUT ? "---> " : "<--- ") + traced(line));
            }
        }
        return 0;
    }
};

S3Client::S3Client(const S3Settings& settings) : settings_(settings) {
    // libcurl's global init runs once per process, before any handle is made. call_once keeps it
    // to a single call even when clients are made on several threads.
    static std::once_flag once;
    std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
    // An unusable client is still built, but each request then fails in perform with a settings
    // error.
    usable_ = parseS3Endpoint(settings.endpoint, endpoint_) && isValidS3Bucket(settings.bucket) &&
              isValidS3Region(settings.region) && !settings.accessKey.empty() &&
              !settings.secretKey.empty();
    // Port 0 means none was given, so the name is host:9000 with a port and just host without one.
    endpointName_ = endpoint_.host + (endpoint_.port != 0 ? ":" + std::to_string(endpoint_.port) : "");
    // stallMs is kept within 1..kS3StallMs: 0, a negative value or 120000 becomes 60000.
    if (settings_.stallMs <= 0 || settings_.stallMs > kS3StallMs) {
        settings_.stallMs = kS3StallMs;
    }
}

S3Client::~S3Client() {
    if (curl_ != nullptr) {
        ::curl_easy_cleanup(handleOf(curl_));
    }
}

void S3Client::print(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
}

bool S3Client::setOptions(const Request& request, void* headerList) {
    CURL* h = handleOf(curl_);
    ::curl_easy_reset(h);
    // Cleared so noteFailure can tell whether libcurl wrote a message for this request.
    errorBuffer_[0] = '\0';
    const std::string url = s3Url(endpoint_, settings_.bucket, request.key, request.query);
    // libcurl reads this as provider1:provider2:region:service and signs with the access key and
    // secret key, which are passed as user name and password.
    const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
    // Rounded up to whole seconds for LOW_SPEED_TIME: 1500 ms gives 2 s, and 60000 ms gives 60 s.
    const long stallSeconds = (settings_.stallMs + 999) / 1000;
    // VERBOSE is set on every request so the debug callback receives headers, but it prints only
    // with trace. NOSIGNAL keeps libcurl's timeouts from using signals.
    bool set = ::curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_USERNAME, settings_.accessKey.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.secretKey.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                  static_cast<long>(settings_.stallMs)) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kS3LowSpeed) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Callbacks::header) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Callbacks::write) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Callbacks::debug) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_DEBUGDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK;
    // OpenSSL's own variables name another trust store, as for its tools.
    const char* file = std::getenv("SSL_CERT_FILE");
    if (set && file != nullptr && *file != '\0') {
        set = ::curl_easy_setopt(h, CURLOPT_CAINFO, file) == CURLE_OK;
    }
    const std::string method = request.method;
    const bool sends = request.body != nullptr || request.file >= 0;
    // A request that sends a body gets no overall limit, only the low-speed one, so a long upload
    // that keeps moving is not cut.
    if (set && !sends) {
        // Only a transfer may take longer than a command.
        set = ::curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kS3RequestMs) == CURLE_OK;
    }
    if (!set) {
        return false;
    }
    // HEAD, DELETE and GET need no read callback. Any other method is POST, or else an upload.
    if (method == "HEAD") {
        return ::curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    }
    if (method == "DELETE") {
        return ::curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
    }
    if (method == "GET") {
        return true;
    }
    // The declared length comes from the memory body when there is one, otherwise from
    // request.fileSize.
    const curl_off_t size = request.body != nullptr
                                ? static_cast<curl_off_t>(request.body->size())
                                : static_cast<curl_off_t>(request.fileSize);
    // POST reads its body through the same callback, with its length given up front.
    if (method == "POST") {
        return ::curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_READFUNCTION, &Callbacks::read) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_READDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK;
    }
    // Every other method, PUT here, is an upload with its length given as INFILESIZE_LARGE.
    return ::curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_READFUNCTION, &Callbacks::read) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_READDATA, this) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size) == CURLE_OK;
}

// A libcurl failure takes precedence over the HTTP status. The error buffer's text is preferred to
// the generic text for the code, and a failed local read is named first.
void S3Client::noteFailure(int code) {
    const auto rc = static_cast<CURLcode>(code);
    if (rc != CURLE_OK) {
        error_ = errorBuffer_[0] != '\0' ? errorBuffer_ : ::curl_easy_strerror(rc);
        if (readFailed_) {
            error_ = "the local file could not be read whole: " + error_;
        }
        return;
    }
    // For 2xx, error_ stays as perform cleared it.
    if (status_ >= 200 && status_ < 300) {
        return;
    }
    S3Answer answer;
    // Gives, for example, "NoSuchKey: <message> (HTTP 404)". When the body does not parse or has
    // no code, only "HTTP 403" or similar is given.
    if (parseS3Answer(answer_, answer) && !answer.errorCode.empty()) {
        error_ = answer.errorCode + (answer.errorMessage.empty() ? "" : ": " + answer.errorMessage) +
                 " (HTTP " + std::to_string(status_) + ")";
    } else {
        error_ = "HTTP " + std::to_string(status_);
    }
}

bool S3Client::perform(const Request& request) {
    // The fields the callbacks fill are reset before the settings check, so lastError and
    // lastStatus never show an earlier request's values.
    error_.clear();
    status_ = 0;
    answer_.clear();
    answerTooLarge_ = false;
    etag_.clear();
    readFailed_ = false;
    sendBody_ = request.body;
    sent_ = 0;
    sendFile_ = request.file;
    fileLeft_ = request.fileSize;
    if (!usable_) {
        error_ = "the object store's settings are not usable";
        return false;
    }
    // The handle is made on first use and kept, so later requests can reuse its connection.
    if (curl_ == nullptr) {
        curl_ = ::curl_easy_init();
        if (curl_ == nullptr) {
            error_ = "libcurl could not start";
            return false;
        }
    }
    struct curl_slist* headers = nullptr;
    // A request without its own hash is sent with kEmptyHash.
    const std::string hash = request.payloadHash.empty() ? kEmptyHash : request.payloadHash;
    // libcurl signs the payload as this header says.
    headers = ::curl_slist_append(headers, ("x-amz-content-sha256: " + hash).c_str());
    for (const std::string& header : request.headers) {
        headers = ::curl_slist_append(headers, header.c_str());
    }
    CURLcode rc = CURLE_FAILED_INIT;
    // requests_ counts only requests whose options were all set. A setup failure leaves rc at
    // CURLE_FAILED_INIT.
    if (setOptions(request, headers)) {
        ++requests_;
        rc = ::curl_easy_perform(handleOf(curl_));
    }
    ::curl_slist_free_all(headers);
    // The status is read even after a failure; it stays 0 when no answer came.
    long status = 0;
    ::curl_easy_getinfo(handleOf(curl_), CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    // Ensures an answer refused as too large is never taken as success.
    if (rc == CURLE_OK && answerTooLarge_) {
        rc = CURLE_WRITE_ERROR;
    }
    noteFailure(rc);
    // The body pointer and descriptor are dropped so no later callback can reach this caller's
    // data.
    sendBody_ = nullptr;
    sendFile_ = -1;
    return rc == CURLE_OK && status_ >= 200 && status_ < 300;
}

bool S3Client::checkBucket() {
    // A listing of nothing rather than HEAD: a refusal comes with the
    // service's error code (a wrong key, no such bucket).
    Request request;
    // max-keys 0 asks for no keys, so the answer stays small whatever the bucket holds.
    request.query = canonicalQuery({{"list-type", "2"}, {"max-keys", "0"}});
    return perform(request);
}

bool S3Client::listObjects(const std::string& prefix, const std::string& delimiter,
                           const std::function<bool(const S3Object&)>& each) {
    // Empty for the first page. Each later page sends the token the previous page gave.
    std::string token;
    for (;;) {
        std::vector<std::pair<std::string, std::string>> params = {
            {"list-type", "2"}, {"max-keys", "1000"}, {"prefix", prefix}};
        if (!delimiter.empty()) {
            params.emplace_back("delimiter", delimiter);
        }
        if (!token.empty()) {
            params.emplace_back("continuation-token", token);
        }
        Request request;
        request.query = canonicalQuery(params);
        S3Answer answer;
        if (!perform(request)) {
            return false;
        }
        if (!parseS3Answer(answer_, answer)) {
            error_ = "the object listing is not readable";
            return false;
        }
        for (const S3Object& object : answer.objects) {
            // A false from each ends the listing as a success, and no further pages are asked for.
            if (!each(object)) {
                return true;
            }
        }
        if (!answer.truncated) {
            return true;
        }
        // A truncated page without a new token would repeat the same page forever, so it counts as
        // a failure.
        if (answer.nextContinuationToken.empty() || answer.nextContinuationToken == token) {
            error_ = "the object listing does not go on";
            return false;
        }
        token = answer.nextContinuationToken;
    }
}

bool S3Client::putObject(const std::string& key, int file, long long size,
                         const std::vector<std::string>& headers) {
    Request request;
    request.method = "PUT";
    request.key = key;
    request.file = file;
    request.fileSize = size;
    request.headers = headers;
    request.payloadHash = kUnsignedPayload;
    return perform(request);
}

bool S3Client::objectSize(const std::string& key, long long& size) {
    Request request;
    request.method = "HEAD";
    request.key = key;
    if (!perform(request)) {
        return false;
    }
    curl_off_t length = -1;
    if (::curl_easy_getinfo(handleOf(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK ||
        length < 0) {
        error_ = "the object store told no size";
        return false;
    }
    size = static_cast<long long>(length);
    return true;
}

bool S3Client::deleteObject(const std::string& key) {
    Request request;
    request.method = "DELETE";
    request.key = key;
    return perform(request);
}

bool S3Client::createUpload(const std::string& key, std::string& uploadId) {
    // Static, so the body pointer stays valid through perform. With no payloadHash set, perform
    // sends kEmptyHash for it.
    static const std::string empty;
    Request request;
    request.method = "POST";
    request.key = key;
    request.query = canonicalQuery({{"uploads", ""}});
    request.body = &empty;
    S3Answer answer;
    if (!perform(request)) {
        return false;
    }
    if (!parseS3Answer(answer_, answer) || answer.uploadId.empty()) {
        error_ = "the object store gave no upload id";
        return false;
    }
    uploadId = answer.uploadId;
    return true;
}

bool S3Client::uploadPart(const std::string& key, const std::string& uploadId, int number,
                          const std::string& data, std::string& etag) {
    // The part's bytes are hashed and sent as its payload hash, so the part is signed with its
    // content, unlike putObject's unsigned file.
    Sha256 hash;
    hash.update(data);
    Request request;
    request.method = "PUT";
    request.key = key;
    request.query = canonicalQuery({{"partNumber", std::to_string(number)}, {"uploadId", uploadId}});
    request.body = &data;
    request.payloadHash = hash.hexDigest();
    if (!perform(request)) {
        return false;
    }
    // perform cleared etag_ and only this request's header callback refills it, so an empty value
    // means the answer had no ETag.
    if (etag_.empty()) {
        error_ = "the object store gave no ETag for part " + std::to_string(number);
        return false;
    }
    etag = etag_;
    return true;
}

bool S3Client::completeUpload(const std::string& key, const std::string& uploadId,
                              const std::vector<std::string>& etags) {
    const std::string body = completeUploadBody(etags);
    // The XML body is hashed so it is signed with its content.
    Sha256 hash;
    hash.update(body);
    Request request;
    request.method = "POST";
    request.key = key;
    request.query = canonicalQuery({{"uploadId", uploadId}});
    request.body = &body;
    request.payloadHash = hash.hexDigest();
    request.headers = {"Content-Type: application/xml"};
    if (!perform(request)) {
        return false;
    }
    // A failure may come with status 200, in the body.
    S3Answer answer;
    if (parseS3Answer(answer_, answer) && !answer.errorCode.empty()) {
        error_ = answer.errorCode + ": " + answer.errorMessage;
        return false;
    }
    return true;
}

bool S3Client::abortUpload(const std::string& key, const std::string& uploadId) {
    Request request;
    request.method = "DELETE";
    request.key = key;
    request.query = canonicalQuery({{"uploadId", uploadId}});
    return perform(request);
}

bool S3Client::listUploads(const std::string& prefix, std::vector<S3Upload>& uploads) {
    // uploads is cleared first and grows with each page, so after a failure it holds what the
    // earlier pages gave.
    uploads.clear();
    std::string keyMarker;
    std::string idMarker;
    for (;;) {
        std::vector<std::pair<std::string, std::string>> params = {{"uploads", ""},
                                                                   {"prefix", prefix}};
        // key-marker and upload-id-marker are sent as a pair from the second page on.
        if (!keyMarker.empty()) {
            params.emplace_back("key-marker", keyMarker);
            params.emplace_back("upload-id-marker", idMarker);
        }
        Request request;
        request.query = canonicalQuery(params);
        S3Answer answer;
        if (!perform(request) || !parseS3Answer(answer_, answer)) {
            // An error from perform is kept; only a parse failure gets this text.
            if (error_.empty()) {
                error_ = "the upload listing is not readable";
            }
            return false;
        }
        uploads.insert(uploads.end(), answer.uploads.begin(), answer.uploads.end());
        if (uploads.size() > kMaxS3Uploads) {
            // More than any purge has to do: a store that never ends its
            // listing does not fill the memory.
            error_ = "the upload listing is too long";
            return false;
        }
        if (!answer.truncated) {
            return true;
        }
        // A missing marker, or both markers unchanged, would ask for the same page again, so the
        // listing stops as a failure.
        if (answer.nextKeyMarker.empty() ||
            (answer.nextKeyMarker == keyMarker && answer.nextUploadIdMarker == idMarker)) {
            error_ = "the upload listing does not go on";
            return false;
        }
        keyMarker = answer.nextKeyMarker;
        idMarker = answer.nextUploadIdMarker;
    }
}
