/*
 * Runs an FTP session through libcurl, optionally over TLS. Each request (a command, a listing or
 * an upload) resets one easy handle, gets the shared options and those of its kind, and is driven
 * to its end through a multi handle in perform and drive. The handle stays in the multi handle
 * between requests, so the control connection and its login carry over and isLoggedIn can look at
 * its socket. The callbacks gather the reply text, the listing body and the upload data, watch the
 * debug stream for AUTH's outcome and note the server key's pin. login comes first, either
 * directly or through ensureLogin, and remotePath is the folder that every later request's URL is
 * built from.
 */
#include "ftpclient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include "sysutil.h"

namespace {

// The text after the last '/': "a/b/set.tar" gives "set.tar", a path with no '/' is returned
// whole, and "dir/" gives "".
std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The handles are held as void*; these casts turn them back into libcurl's types.
CURL* handleOf(void* curl) {
    return static_cast<CURL*>(curl);
}

CURLM* multiOf(void* multi) {
    return static_cast<CURLM*>(multi);
}

// How long libcurl is left waiting at most when it watches no socket at
// all: then it cannot be woken by one, and it needs to be called again.
constexpr long kNoSocketWaitMs = 5;
// The longest wait, also used when curl_multi_timeout fails or reports -1 (no timeout pending).
constexpr long kMaxWaitMs = 1000;

// The wait before libcurl is next called: its own timeout, shortened to
// kNoSocketWaitMs while it has no socket to watch. curl_easy_perform waits
// a whole second there, e.g. between a PASV reply read at once and the
// data connection's first attempt (libcurl 7.88), once per transfer that
// meets it.
long nextWaitMs(CURLM* multi) {
    // Worked cases: libcurl asks for 3000 ms with a socket open, giving 1000; 800 ms with no
    // socket gives 5; 2 ms with no socket stays 2.
    long wait = -1;
    if (::curl_multi_timeout(multi, &wait) != CURLM_OK || wait < 0 || wait > kMaxWaitMs) {
        wait = kMaxWaitMs;
    }
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    if (::curl_multi_fdset(multi, &readable, &writable, &failed, &highest) != CURLM_OK ||
        highest < 0) {
        wait = wait < kNoSocketWaitMs ? wait : kNoSocketWaitMs;
    }
    return wait;
}

// The first line of a reply, without its line end.
std::string firstLine(const std::string& text) {
    // "550 No such file\r\n..." gives "550 No such file"; text with no line end is returned as it
    // is.
    std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// The slot of SSL_CTX's application data that points at the client.
int clientSlot() {
    // A function-local static, so the index is allocated once per process, and C++ makes that
    // first initialization thread-safe.
    static const int slot = ::SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// A host text that can stand in a URL as it is: no URL syntax in it.
bool isPlainHost(const std::string& host) {
    // Control characters, space, DEL and URL delimiters are refused. An IPv6 literal with ':'
    // passes, but '[' and ']' do not, because serverName adds the brackets itself.
    if (host.empty()) {
        return false;
    }
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '[' ||
            c == ']' || c == '%' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::string escaped(void* curl, const std::string& text) {
    // Percent-encodes the text for a URL path, so "a b" becomes "a%20b"; a failed escape gives "".
    char* out = ::curl_easy_escape(handleOf(curl), text.c_str(), static_cast<int>(text.size()));
    std::string result = out != nullptr ? out : "";
    ::curl_free(out);
    return result;
}

}  // namespace

// libcurl's and OpenSSL's callbacks, with the client as their user data.
struct CFtpClient::Callbacks {
    // Gathers every reply line of the current request; perform clears it first, so the 1 MiB cap
    // is counted per request. Returning less than n makes libcurl end the transfer with an error.
    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<CFtpClient*>(user);
        const size_t n = size * count;
        // Replies are framed by the parser; more than this is no reply.
        if (client->replies.size() + n > 1024 * 1024) {
            return 0;
        }
        client->replies.append(data, n);
        return n;
    }

    // Gathers a listing. bodyTooLarge lets transferListing treat an oversized listing as a failure
    // even when the server ended it normally.
    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<CFtpClient*>(user);
        const size_t n = size * count;
        if (client->body.size() + n > kMaxListingBytes) {
            client->bodyTooLarge = true;
            return 0;  // refused, not cut
        }
        client->body.append(data, n);
        return n;
    }

    // Fills libcurl's buffer from uploadFile, retrying reads that a signal interrupted. A return
    // of 0 at end of file ends the upload; a read error sets readFailed, which uploadFd checks
    // after the transfer.
    static size_t read(char* buffer, size_t size, size_t count, void* user) {
        auto* client = static_cast<CFtpClient*>(user);
        for (;;) {
            ssize_t n = ::read(client->uploadFile, buffer, size * count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                client->readFailed = true;
                return CURL_READFUNC_ABORT;
            }
            return static_cast<size_t>(n);
        }
    }

    // Sees the raw protocol lines. Each outgoing command is masked before it is printed and
    // counted, and it sets authAsked only when it is an AUTH. libcurl expects this callback to
    // return 0.
    static int debug(CURL* /*handle*/, curl_infotype type, char* data, size_t size, void* user) {
        auto* client = static_cast<CFtpClient*>(user);
        if (type == CURLINFO_HEADER_OUT) {
            const std::string line = maskedFtpCommand(std::string(data, size));
            ++client->commands;
            client->authAsked = line.compare(0, 5, "AUTH ") == 0;
            if (client->debug) {
                client->print("---> " + line);
            }
        } else if (type == CURLINFO_HEADER_IN) {
            const std::string line(data, size);
            // The final line of AUTH's reply: 234 (or 334) starts TLS.
            if (client->authAsked && line.size() >= 4 && line[3] == ' ') {
                client->authAsked = false;
                client->authAccepted = line.compare(0, 3, "234") == 0 ||
                                       line.compare(0, 3, "334") == 0;
            }
            if (client->debug) {
                client->print(line, false);
            }
        }
        return 0;
    }

    // Records the pin of the server's own key and leaves the verdict as
    // OpenSSL and libcurl reach it.
    static int verify(int ok, X509_STORE_CTX* store) {
        // Depth 0 is the server's own certificate; the chain's other certificates pass through
        // unchanged.
        if (::X509_STORE_CTX_get_error_depth(store) != 0) {
            return ok;
        }
        auto* ssl = static_cast<SSL*>(
            ::X509_STORE_CTX_get_ex_data(store, ::SSL_get_ex_data_X509_STORE_CTX_idx()));
        X509* cert = ::X509_STORE_CTX_get_current_cert(store);
        if (ssl == nullptr || cert == nullptr) {
            return ok;
        }
        // The client comes from the slot that sslContext filled. The pin is kept even when
        // verification fails, so that noteFailure can show the key the server presented.
        auto* client =
            static_cast<CFtpClient*>(::SSL_CTX_get_ex_data(::SSL_get_SSL_CTX(ssl), clientSlot()));
        EVP_PKEY* key = ::X509_get0_pubkey(cert);
        unsigned char* der = nullptr;
        // With der null, i2d_PUBKEY allocates the DER buffer itself, and OPENSSL_free releases it,
        // including when it stayed null.
        const int length = key != nullptr ? ::i2d_PUBKEY(key, &der) : -1;
        if (client != nullptr && length > 0) {
            client->seenPin = publicKeyPin(der, static_cast<std::size_t>(length));
        }
        ::OPENSSL_free(der);
        return ok;
    }

    // libcurl calls this before its TLS handshakes. It stores the client in the context and adds
    // verify while keeping the verify mode that libcurl chose.
    static CURLcode sslContext(CURL* /*handle*/, void* context, void* user) {
        auto* ctx = static_cast<SSL_CTX*>(context);
        ::SSL_CTX_set_ex_data(ctx, clientSlot(), user);
        ::SSL_CTX_set_verify(ctx, ::SSL_CTX_get_verify_mode(ctx), verify);
        return CURLE_OK;
    }
};

// libcurl is initialized once per process, however many clients are built; call_once also makes
// this safe when clients are built on several threads.
CFtpClient::CFtpClient() {
    static std::once_flag once;
    std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CFtpClient::~CFtpClient() {
    cleanup();
}

// Zero, negative or overlong values fall back to kFtpStallMs; 2500 below that limit stays 2500.
void CFtpClient::setStallMs(int ms) {
    stallMs = ms > 0 && ms < kFtpStallMs ? ms : kFtpStallMs;
}

void CFtpClient::print(const std::string& text, bool lineEnd) {
    std::fputs(text.c_str(), stdout);
    if (lineEnd) {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

// Host "2001:db8::1" on port 21 gives "[2001:db8::1]:21"; a host with no ':' is used as it is.
std::string CFtpClient::serverName() const {
    const bool ipv6 = remoteHost.find(':') != std::string::npos;
    return (ipv6 ? "[" + remoteHost + "]" : remoteHost) + ":" + std::to_string(remotePort);
}

std::string CFtpClient::baseUrl() const {
    return "ftp://" + serverName();
}

// "/backups/a b" gives ".../%2Fbackups/a%20b/"; empty parts such as those in "x//y" are dropped,
// giving ".../x/y/". The trailing "/" makes libcurl treat the path as a folder.
std::string CFtpClient::folderUrl(const std::string& folder) const {
    // Absolute folders start with an encoded "/" (libcurl's CWD takes the
    // whole path at once); "" is the login folder, where a login leaves us.
    std::string url = baseUrl() + "/";
    std::string rest = folder;
    if (!rest.empty() && rest[0] == '/') {
        url += "%2F";
        rest.erase(0, 1);
    }
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t slash = rest.find('/', pos);
        const std::string part = rest.substr(pos, slash == std::string::npos ? slash : slash - pos);
        if (!part.empty()) {
            url += escaped(curl, part) + "/";
        }
        pos = slash == std::string::npos ? rest.size() : slash + 1;
    }
    return url;
}

// The name is escaped whole, so any '/' in it would be encoded rather than split; uploadFd checks
// names with isPlainEntryName first.
std::string CFtpClient::fileUrl(const std::string& folder, const std::string& name) const {
    return folderUrl(folder) + escaped(curl, name);
}

// curl_easy_reset drops the previous request's options but keeps the live connection. The error
// buffer is cleared so that noteFailure sees only this request's message. Seconds are rounded up,
// so 2500 ms becomes 3 s and any short stall still gets at least 1 s. VERBOSE must be on, or
// libcurl never calls the debug callback.
bool CFtpClient::setCommonOptions(const std::string& url) {
    CURL* h = handleOf(curl);
    ::curl_easy_reset(h);
    errorBuffer[0] = '\0';
    const long stallSeconds = (stallMs + 999) / 1000;
    bool set = ::curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp") == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_USERNAME, remoteUser.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_PASSWORD, remotePass.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stallMs)) ==
                   CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds) == CURLE_OK &&
               // Data connections go where the control connection goes.
               ::curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L) == CURLE_OK &&
               // PASV over IPv4 (EPSV over IPv6 all the same).
               ::curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD,
                                  static_cast<long>(CURLFTPMETHOD_SINGLECWD)) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Callbacks::header) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Callbacks::write) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Callbacks::debug) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_DEBUGDATA, this) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK;
    // Plain FTP needs nothing more.
    if (!set || tls == FtpTls::Off) {
        return set;
    }
    // Require fails the request with CURLE_USE_SSL_FAILED when the server refuses AUTH; Try
    // carries on in clear text, which login records in clearText.
    set = ::curl_easy_setopt(h, CURLOPT_USE_SSL,
                             static_cast<long>(tls == FtpTls::Require ? CURLUSESSL_ALL
                                                                      : CURLUSESSL_TRY)) ==
              CURLE_OK &&
          ::curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS)) ==
              CURLE_OK &&
          // TLS 1.2 exactly: over TLS 1.3 libcurl resumes a data connection
          // with a data connection's session, which servers that demand the
          // control connection's session (vsftpd's require_ssl_reuse) refuse
          // (curl issue 4654).
          ::curl_easy_setopt(h, CURLOPT_SSLVERSION,
                             static_cast<long>(CURL_SSLVERSION_TLSv1_2 |
                                               CURL_SSLVERSION_MAX_TLSv1_2)) == CURLE_OK &&
          ::curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Callbacks::sslContext) == CURLE_OK &&
          ::curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
    // Peer and host checks are off here; libcurl still compares the server's key with the pin and
    // fails on a mismatch.
    if (!pin.empty()) {
        // Trusted by its key alone: the pin replaces authorities and name.
        return set && ::curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, pin.c_str()) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    }
    // VERIFYHOST 2 makes the certificate's name match the host.
    set = set && ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
          ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // OpenSSL's own variables name another trust store, as for its tools.
    const char* file = std::getenv("SSL_CERT_FILE");
    if (set && file != nullptr && *file != '\0') {
        set = ::curl_easy_setopt(h, CURLOPT_CAINFO, file) == CURLE_OK;
    }
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (set && dir != nullptr && *dir != '\0') {
        set = ::curl_easy_setopt(h, CURLOPT_CAPATH, dir) == CURLE_OK;
    }
    return set;
}

// Keeps the last complete reply of the request. An incomplete tail stops the scan, and with no
// complete reply reply and retValue keep perform's cleared values ("" and 0), which chdir relies
// on.
void CFtpClient::takeLastReply() {
    // Lines that are no reply (none are expected) are passed over.
    std::string rest = replies;
    while (!rest.empty()) {
        FtpReply parsed;
        std::size_t consumed = 0;
        const ReplyScan scan = scanReply(rest, parsed, consumed);
        if (scan == ReplyScan::Complete) {
            reply = parsed.text;
            retValue = parsed.code;
            rest.erase(0, consumed);
        } else if (scan == ReplyScan::Bad) {
            const std::size_t lf = rest.find('\n');
            rest.erase(0, lf == std::string::npos ? rest.size() : lf + 1);
        } else {
            break;
        }
    }
}

// A command request transfers nothing (NOBODY), and its commands go out as PREQUOTE after libcurl
// has entered the URL's folder. Listings and uploads are aborted when they stay below kFtpLowSpeed
// bytes per second for the stall time.
bool CFtpClient::setKindOptions(Kind kind, void* commandList) {
    CURL* h = handleOf(curl);
    if (kind == Kind::Command) {
        return ::curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_PREQUOTE, commandList) == CURLE_OK &&
               ::curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kFtpCommandMs) == CURLE_OK;
    }
    const long stallSeconds = (stallMs + 999) / 1000;
    const bool set = ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kFtpLowSpeed) == CURLE_OK &&
                     ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK;
    // A listing is also bounded as a whole, and customRequest replaces libcurl's LIST when it is
    // set.
    if (kind == Kind::Listing) {
        return set && ::curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kFtpCommandMs) == CURLE_OK &&
               (customRequest.empty() ||
                ::curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, customRequest.c_str()) == CURLE_OK);
    }
    // An upload has no limit in all: only its speed counts.
    return set && ::curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_READFUNCTION, &Callbacks::read) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_READDATA, this) == CURLE_OK &&
           ::curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize)) ==
               CURLE_OK;
}

// On a libcurl failure, libcurl's own message is used, with the last reply added when it was a
// refusal (400 or more). Trust failures put the pin seen into tlsProblem. When the transfer
// succeeded but a "*"-quoted command was refused, only the verb is named: "DELE x" with a 550
// gives "the server refused DELE (last reply: 550 ...)".
void CFtpClient::noteFailure(int code, const std::vector<std::string>& quote) {
    const auto rc = static_cast<CURLcode>(code);
    if (rc != CURLE_OK) {
        error = errorBuffer[0] != '\0' ? errorBuffer : ::curl_easy_strerror(rc);
        if (retValue >= 400) {
            error += " (last reply: " + firstLine(reply) + ")";
        }
        if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
            tlsProblem = kFtpNotTrusted + seenPin;
        } else if (rc == CURLE_USE_SSL_FAILED) {
            tlsProblem = kFtpNoTls;
        }
    } else if (!quote.empty() && retValue >= 400) {
        const std::string& command = quote.back();
        error = "the server refused " + command.substr(0, command.find(' ')) +
                " (last reply: " + firstLine(reply) + ")";
    }
}

// Clears all per-request results first, so nothing from an earlier request is left to read. The
// handles are created on first use; when that fails, rc stays CURLE_FAILED_INIT and the error
// comes from curl_easy_strerror.
bool CFtpClient::perform(Kind kind, const std::string& url, const std::vector<std::string>& quote) {
    reply.clear();
    retValue = 0;
    error.clear();
    replies.clear();
    body.clear();
    bodyTooLarge = false;
    readFailed = false;
    if (curl == nullptr) {
        curl = ::curl_easy_init();
    }
    struct curl_slist* commandList = nullptr;
    for (const std::string& command : quote) {
        // "*": a refusal is a reply like any other, not a broken session.
        commandList = ::curl_slist_append(commandList, ("*" + command).c_str());
    }
    if (curl != nullptr && multi == nullptr) {
        multi = ::curl_multi_init();
    }
    // libcurl refuses to add a handle that is already in the multi handle, and drive adds it
    // again.
    if (inMulti) {
        // A finished request leaves the handle in; the connection stays.
        ::curl_multi_remove_handle(multiOf(multi), handleOf(curl));
        inMulti = false;
    }
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl != nullptr && multi != nullptr && setCommonOptions(url) &&
        setKindOptions(kind, commandList)) {
        rc = static_cast<CURLcode>(drive());
    }
    ::curl_slist_free_all(commandList);
    takeLastReply();
    noteFailure(rc, quote);
    return rc == CURLE_OK;
}

// Runs the request to its end, waiting between calls as long as nextWaitMs allows. Every queued
// message is read, so none is left over for the next request; the result is taken from this
// handle's DONE message. Without such a message, a failed multi call maps to out of memory or to
// failed init.
int CFtpClient::drive() {
    CURLM* m = multiOf(multi);
    CURL* h = handleOf(curl);
    if (::curl_multi_add_handle(m, h) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    // Left in until the next request, so that the connection can be asked
    // about (isLoggedIn) in between.
    inMulti = true;
    int running = 1;
    CURLMcode mc = ::curl_multi_perform(m, &running);
    while (mc == CURLM_OK && running > 0) {
        mc = ::curl_multi_poll(m, nullptr, 0, static_cast<int>(nextWaitMs(m)), nullptr);
        if (mc == CURLM_OK) {
            mc = ::curl_multi_perform(m, &running);
        }
    }
    CURLcode rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* msg = ::curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
            rc = msg->data.result;
        }
    }
    return rc;
}

// The logined flag alone does not show a connection the server has dropped; ACTIVESOCKET reports
// CURL_SOCKET_BAD once the kept connection is gone.
bool CFtpClient::isLoggedIn() const {
    if (!logined || curl == nullptr) {
        return false;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    return ::curl_easy_getinfo(handleOf(curl), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
           socket != CURL_SOCKET_BAD;
}

// cleanup comes first, so each login opens a new connection. The pin file and the address are
// checked before any network traffic. The login itself is a command request with no commands, made
// to the login folder. authAsked, authAccepted and seenPin are reset beforehand so that the
// callbacks fill them for this connection.
bool CFtpClient::login() {
    cleanup();
    tlsProblem.clear();
    clearText = false;
    remotePath.clear();
    entryPath.clear();
    if (tls != FtpTls::Off && !badPinFile.empty()) {
        tlsProblem = kFtpBadPinFile + badPinFile;
        error = tlsProblem;
        print("FTP connect Error");
        return false;
    }
    if (!isPlainHost(remoteHost) || remotePort <= 0 || remotePort > 65535) {
        error = "no usable FTP server address: " + serverName();
        print("FTP connect Error");
        return false;
    }
    authAsked = false;
    authAccepted = false;
    seenPin.clear();
    if (!perform(Kind::Command, folderUrl(""), {})) {
        print("FTP connect Error");
        return false;
    }
    clearText = tls == FtpTls::Try && !authAccepted;
    logined = true;
    const char* entry = nullptr;
    // The entry path is kept only when it is absolute and a single line.
    if (::curl_easy_getinfo(handleOf(curl), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK &&
        entry != nullptr && entry[0] == '/' && std::strpbrk(entry, "\r\n") == nullptr) {
        entryPath = entry;
    }
    return true;
}

// A failed request does not clear logined; only cleanup does, which login itself calls.
bool CFtpClient::ensureLogin() {
    return logined || login();
}

// A command is sent as PREQUOTE on a request to remotePath, so libcurl stands in the current
// folder before sending it.
void CFtpClient::sendCommand(const std::string& command) {
    if (command.find_first_of("\r\n") != std::string::npos) {
        // A line end would start a command of its own.
        reply.clear();
        retValue = 0;
        error = "a command with a line end is not sent";
        return;
    }
    if (!ensureLogin()) {
        return;  // the login's reply and reason stay
    }
    perform(Kind::Command, folderUrl(remotePath), {command});
}

// "." is refused without contacting the server. A relative name is joined to remotePath: "x" under
// "/data" gives "/data/x", under "/" gives "/x", and with no remotePath stays "x" from the login
// folder. No ".." is resolved. remotePath changes only on success.
bool CFtpClient::chdir(const std::string& dirName) {
    if (dirName == ".") {
        return false;
    }
    if (!ensureLogin()) {
        print("Error while changing directory on remote machine");
        return false;
    }
    std::string target = dirName;
    if (!target.empty() && target[0] != '/' && !remotePath.empty()) {
        target = (remotePath == "/" ? "" : remotePath) + "/" + target;
    }
    // libcurl enters the folder (CWD) and remembers it for what follows.
    if (!perform(Kind::Command, folderUrl(target), {})) {
        print("Error while changing directory on remote machine");
        return false;
    }
    // No reply means libcurl sent no CWD, because the connection already stood in that folder.
    if (retValue == 0) {
        retValue = 250;  // already there
    }
    remotePath = target;
    return true;
}

// 257 (created) and 250 both count as done; callers read retValue for the outcome.
void CFtpClient::mkdir(const std::string& dirName) {
    sendCommand("MKD " + dirName);
    if (retValue != 257 && retValue != 250) {
        print("Error while making remote directory");
    }
}

bool CFtpClient::deleteRemoteFile(const std::string& fileName) {
    sendCommand("DELE " + fileName);
    if (retValue != 250) {
        print("Error while deleting file");
        return false;
    }
    return true;
}

// RNTO goes out only after RNFR's 350 (pending further information); anything else ends the rename
// as failed.
bool CFtpClient::renameRemoteFile(const std::string& from, const std::string& to) {
    sendCommand("RNFR " + from);
    if (retValue != 350) {
        return false;
    }
    sendCommand("RNTO " + to);
    return retValue == 250;
}

// Returns 0 both for an empty file and on failure; the size is narrowed to long.
long CFtpClient::getFileSize(const std::string& fileName) {
    sendCommand("SIZE " + fileName);
    long long size = 0;
    if (retValue != 213 || !parseSizeReply(reply, size)) {
        print("Error while retreving file size");
        return 0;
    }
    return static_cast<long>(size);
}

// Returns 0 when MDTM is refused or its time cannot be parsed.
time_t CFtpClient::GetRemoteFileModificationTime(const std::string& fileName) {
    sendCommand("MDTM " + fileName);
    time_t when = 0;
    if (retValue != 213 || !parseFtpTime(replyValue(reply), when)) {
        print("Error while find modification datetime of remote file", false);
        return 0;
    }
    return when;
}

// customRequest must be set before perform, because setKindOptions reads it, and it is cleared
// afterwards so that later listings use plain LIST. 226 or 250 ends a good transfer. On any
// failure the output stays empty.
bool CFtpClient::transferListing(const std::string& url, const char* request, std::string& text) {
    text.clear();
    if (!ensureLogin()) {
        return false;
    }
    // MLSD names its listing itself; LIST is libcurl's default.
    customRequest = request != nullptr ? request : "";
    const bool whole = perform(Kind::Listing, url, {});
    customRequest.clear();
    if (!whole || bodyTooLarge || (retValue != 226 && retValue != 250)) {
        body.clear();
        return false;
    }
    text.swap(body);
    return true;
}

// The mask is ignored; the whole current folder is listed.
std::string CFtpClient::getFileList(const std::string& /*mask*/) {
    std::string text;
    if (!transferListing(folderUrl(remotePath), nullptr, text)) {
        print("Error during LIST command");
        return "";
    }
    return text;
}

bool CFtpClient::upload(const std::string& fileName, bool /*resume*/) {
    // The whole file is always sent, so no restart offset is asked: an
    // offset with a transfer from the first byte would corrupt the copy.
    return uploadAs(fileName, baseName(fileName));
}

// O_NONBLOCK keeps the open of a FIFO from hanging, and uploadFd then refuses anything that is not
// a regular file; UniqueFd closes the descriptor on return.
bool CFtpClient::uploadAs(const std::string& fileName, const std::string& remoteName) {
    UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return uploadFd(file.get(), remoteName);
}

// Sends from the descriptor's current offset to the end: a 1000-byte file at offset 200 declares
// 800 bytes. A failed lseek or an offset past the end declares 0.
bool CFtpClient::uploadFd(int file, const std::string& remoteName) {
    struct stat st = {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        print("cannot open file to upload");
        return false;
    }
    if (!isPlainEntryName(remoteName)) {
        print("Error for command STOR");
        error = "not a plain remote name";
        return false;
    }
    const off_t offset = ::lseek(file, 0, SEEK_CUR);
    const long long size = offset >= 0 && offset <= st.st_size ? st.st_size - offset : 0;
    if (!ensureLogin()) {
        print("Error while uploading file");
        return false;
    }
    // uploadFile is set only while perform runs, which is the only time the read callback uses it.
    uploadFile = file;
    uploadSize = size;
    const bool sent = perform(Kind::Upload, fileUrl(remotePath, remoteName), {});
    uploadFile = -1;
    if (!sent || readFailed || (retValue != 226 && retValue != 250)) {
        print("Error while uploading file");
        return false;
    }
    return true;
}

// The answer is cached per session in mlsd (-1: not asked yet), and cleanup resets it. The reply
// to OPTS is not checked.
bool CFtpClient::offersMlsd() {
    if (!ensureLogin()) {
        return false;
    }
    if (mlsd < 0) {
        sendCommand("FEAT");
        mlsd = retValue == 211 && featOffersMlsd(reply) ? 1 : 0;
        if (mlsd == 1) {
            // Some servers list only the facts switched on.
            sendCommand("OPTS MLST type;size;modify;");
        }
    }
    return mlsd == 1;
}

// Lines are split at '\n', and a last line without one is still parsed. Lines that parseMlsdLine
// rejects are skipped without failing the listing.
bool CFtpClient::listFolder(const std::string& path, std::vector<MlsdEntry>& entries) {
    entries.clear();
    std::string text;
    if (!transferListing(folderUrl(path), "MLSD", text)) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? lf : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        MlsdEntry entry;
        if (parseMlsdLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return true;
}

// "LIST -a" is tried while listOption holds. Failures below 500, including 0 from a broken
// transfer, return at once. After a 5xx, plain LIST is tried, and only its success turns the
// option off for the rest of the session.
bool CFtpClient::listFolderLong(const std::string& path, std::string& text) {
    if (listOption) {
        if (transferListing(folderUrl(path), "LIST -a", text)) {
            return true;
        }
        if (retValue < 500) {
            return false;
        }
        // A refusal of the option, or of the folder: the plain form tells.
        if (!transferListing(folderUrl(path), nullptr, text)) {
            return false;
        }
        listOption = false;
        return true;
    }
    return transferListing(folderUrl(path), nullptr, text);
}

// Always reports success.
bool CFtpClient::close1() {
    cleanup();
    return true;
}

// The easy handle must leave the multi handle before it is freed. The session's flags are reset
// here, while remotePath and tlsProblem stay until the next login clears them.
void CFtpClient::cleanup() {
    if (curl != nullptr && inMulti) {
        ::curl_multi_remove_handle(multiOf(multi), handleOf(curl));
    }
    inMulti = false;
    if (curl != nullptr) {
        ::curl_easy_cleanup(handleOf(curl));
        curl = nullptr;
    }
    if (multi != nullptr) {
        // Closing the multi handle closes the connection it keeps, with
        // QUIT while the server still listens.
        ::curl_multi_cleanup(multiOf(multi));
        multi = nullptr;
    }
    logined = false;
    mlsd = -1;
    listOption = true;
}
