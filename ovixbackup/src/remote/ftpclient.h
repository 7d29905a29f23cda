// The daemon's FTP client, on libcurl: passive mode, one command at a time,
// FTPS by AUTH TLS as the panel's FTPTLS asks. It carries remote backups:
// the webspace mirror, the upload of the zipped set and the purge of old
// remote sets. It prints its messages on standard output and logs nothing
// itself; its callers log lastError() and tlsFailure().
//
// One libcurl handle per client, so the control connection is opened once
// (login) and serves every later operation. Limits: a reply is awaited at
// most the stall time, a command or a listing at most kFtpCommandMs in all,
// and a transfer slower than kFtpLowSpeed bytes a second over the stall time
// is stalled. The data connection goes to the control connection's peer
// whatever address a PASV reply names.
#ifndef OVIXBACKUP_FTPCLIENT_H
#define OVIXBACKUP_FTPCLIENT_H

#include <ctime>
#include <string>
#include <vector>

#include "ftpoptions.h"
#include "ftpreply.h"

// The longest wait for the server without progress.
constexpr int kFtpStallMs = 60 * 1000;
// The longest a command (with its reply) or a listing may take in all.
constexpr long kFtpCommandMs = 60 * 1000;
// A transfer below this many bytes a second over the stall time is stalled.
constexpr long kFtpLowSpeed = 1024;
// A folder listing larger than this is refused, not cut.
constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;

// Lines the client's callers log (the pin follows the first).
constexpr const char* kFtpNotTrusted = "FTP server certificate not trusted, its key pin is: ";
constexpr const char* kFtpNoTls = "FTP server offers no TLS, nothing sent";
constexpr const char* kFtpClearText = "FTP server offers no TLS, the backup travels unencrypted: ";
constexpr const char* kFtpBadPinFile = "FTP server pin file unusable, nothing sent: ";

class CFtpClient {
public:
    CFtpClient();
    ~CFtpClient();
    CFtpClient(const CFtpClient&) = delete;
    CFtpClient& operator=(const CFtpClient&) = delete;

    void setRemoteHost(std::string host) { remoteHost = std::move(host); }
    void setRemoteUser(std::string user) { remoteUser = std::move(user); }
    void setRemotePass(std::string pass) { remotePass = std::move(pass); }
    void setRemotePort(int port) { remotePort = port; }
    // The stall time (kFtpStallMs at most, which is the default).
    void setStallMs(int ms);
    // Protocol trace on standard output; PASS is shown without the password.
    void setDebug(bool on) { debug = on; }
    // How connections are protected (Try by default).
    void setTls(FtpTls mode) { tls = mode; }
    // Trust the server's certificate only by this key pin ("sha256//...");
    // empty: by the system's authorities and the host name.
    void setPin(std::string keyPin) { pin = std::move(keyPin); }
    // The pin file exists but is not usable: nothing is ever sent.
    void setPinFileUnusable(std::string path) { badPinFile = std::move(path); }

    // Connects anew (the host may be a name) and logs in.
    bool login();
    // Sends command in the current folder; its reply is in lastReply() and
    // lastCode() (0 and empty when the connection failed).
    void sendCommand(const std::string& command);

    bool chdir(const std::string& dirName);
    void mkdir(const std::string& dirName);
    bool deleteRemoteFile(const std::string& fileName);
    // Renames from to to (RNFR, RNTO); true when the server confirmed it.
    bool renameRemoteFile(const std::string& from, const std::string& to);
    // The size by SIZE; 0 on any other reply.
    long getFileSize(const std::string& fileName);
    // The modification time by MDTM (UTC); 0 on any other reply.
    time_t GetRemoteFileModificationTime(const std::string& fileName);
    // The LIST text of the current folder, read to the close of the data
    // connection; empty when it failed or passed kMaxListingBytes.
    std::string getFileList(const std::string& mask);
    // Stores the local file fileName as its base name in the current remote
    // folder, in image type, from its first byte (no restart is ever asked).
    // True only when the server confirmed the transfer (226 or 250).
    bool upload(const std::string& fileName, bool resume);
    // As upload, under the remote name remoteName.
    bool uploadAs(const std::string& fileName, const std::string& remoteName);
    // As upload, from the open regular file (borrowed), read from its
    // current offset, under the remote name remoteName.
    bool uploadFd(int file, const std::string& remoteName);

    // Whether FEAT announced MLST with the size and modify facts (asked
    // once per login).
    bool offersMlsd();
    // The entries of the remote folder path by MLSD. False when the listing
    // failed or was too large; entries whose names could not be a single
    // entry are left out.
    bool listFolder(const std::string& path, std::vector<MlsdEntry>& entries);

    // The Unix ("ls -l") listing of the remote folder path with its hidden
    // entries ("LIST -a"; plain LIST from then on when the server refuses
    // the option). False when the listing failed or was too large.
    bool listFolderLong(const std::string& path, std::string& text);

    // Says goodbye (QUIT) and closes the connection.
    bool close1();
    // Closes the connection without a word more than libcurl's own.
    void cleanup();

    bool isLoggedIn() const;
    int lastCode() const { return retValue; }
    const std::string& lastReply() const { return reply; }
    const std::string& currentFolder() const { return remotePath; }
    // The folder the login left us in, as PWD told it ("" when it did not).
    const std::string& loginFolder() const { return entryPath; }
    // Commands written since construction.
    long commandsSent() const { return commands; }
    // Why the last operation failed: libcurl's error text and the server's
    // last reply; empty when it did not fail.
    const std::string& lastError() const { return error; }
    // A whole line when the last login failed on trust or TLS (kFtpNotTrusted
    // with the pin, kFtpNoTls, kFtpBadPinFile with the path), else empty.
    const std::string& tlsFailure() const { return tlsProblem; }
    // True after a login that ended in clear text because the server offers
    // no TLS (FtpTls::Try).
    bool inClearText() const { return clearText; }
    // "host:port" of the server, for messages.
    std::string serverName() const;

    // libcurl's callbacks (public for them alone).
    struct Callbacks;

private:
    enum class Kind { Command, Listing, Upload };
    // Runs one libcurl request on the url; quote: commands sent after the
    // folder is entered (none for a transfer). Sets reply, retValue, error.
    bool perform(Kind kind, const std::string& url, const std::vector<std::string>& quote);
    // Runs the request set up on the handle to its end; returns its CURLcode.
    int drive();
    bool setCommonOptions(const std::string& url);
    // The options of one kind of request; commandList: the curl_slist of
    // commands for a Command.
    bool setKindOptions(Kind kind, void* commandList);
    // Sets error (and tlsProblem) from the request's result, a CURLcode.
    void noteFailure(int code, const std::vector<std::string>& quote);
    // The URL of a remote folder ("" the login folder) and of a file in it.
    std::string folderUrl(const std::string& folder) const;
    std::string fileUrl(const std::string& folder, const std::string& name) const;
    std::string baseUrl() const;
    bool ensureLogin();
    void print(const std::string& text, bool lineEnd = true);
    // Takes the last whole reply out of the replies read by the request.
    void takeLastReply();
    bool transferListing(const std::string& url, const char* request, std::string& text);

    void* curl = nullptr;   // the CURL easy handle
    void* multi = nullptr;  // the CURLM handle that runs it and keeps the connection
    bool inMulti = false;   // the easy handle is added to multi (after a request)
    std::string remoteHost;
    std::string remotePath;
    std::string entryPath;
    std::string remoteUser;
    std::string remotePass;
    int remotePort = 21;
    int retValue = 0;
    int stallMs = kFtpStallMs;
    bool debug = false;
    bool logined = false;
    int mlsd = -1;  // -1 not asked yet, then 0 or 1
    bool listOption = true;  // LIST takes "-a"
    long commands = 0;
    FtpTls tls = FtpTls::Try;
    std::string pin;
    std::string badPinFile;
    std::string reply;
    std::string error;
    std::string tlsProblem;
    bool clearText = false;

    // Filled by the callbacks during a request.
    std::string replies;       // every reply line read
    std::string body;          // a listing's data
    bool bodyTooLarge = false;
    std::string customRequest;  // a listing's command, when not LIST
    int uploadFile = -1;
    long long uploadSize = 0;
    bool readFailed = false;
    bool authAsked = false;  // AUTH sent, its reply not yet read
    bool authAccepted = false;
    std::string seenPin;  // the server key's pin, seen in the handshake
    char errorBuffer[256] = {};
};

#endif
