// The daemon's own FTP client: passive mode, no encryption, one command at a
// time. It carries remote backups: the webspace mirror, the upload of the
// zipped set and the purge of old remote sets. It prints its messages on
// standard output and logs nothing itself.
//
// Every wait on the server (connecting, each read, each write) gives up after
// a stall deadline without progress, so a silent server ends the operation
// with its failure message, never the run.
#ifndef OVIXBACKUP_FTPCLIENT_H
#define OVIXBACKUP_FTPCLIENT_H

#include <ctime>
#include <string>
#include <vector>

#include "ftpreply.h"
#include "sysutil.h"

// The longest wait for the server without progress.
constexpr int kFtpStallMs = 60 * 1000;
// A folder listing larger than this is refused, not cut.
constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;
// Uploads are read from the file and sent in pieces of this size.
constexpr std::size_t kUploadChunk = 64 * 1024;

class CFtpClient {
public:
    CFtpClient();

    void setRemoteHost(std::string host) { remoteHost = std::move(host); }
    void setRemoteUser(std::string user) { remoteUser = std::move(user); }
    void setRemotePass(std::string pass) { remotePass = std::move(pass); }
    void setRemotePort(int port) { remotePort = port; }
    // How long any wait may go without progress (kFtpStallMs by default).
    void setStallMs(int ms) { stallMs = ms; }
    // Protocol trace on standard output; PASS is shown without the password.
    void setDebug(bool on) { debug = on; }

    // Connects (the host may be a name) and logs in.
    bool login();
    // Writes command and CRLF, then reads its reply into reply and
    // retValue (0 and empty when the connection failed).
    void sendCommand(const std::string& command);
    // Reads one whole reply into reply and retValue.
    void readReply();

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
    void setBinaryMode(bool mode);
    // Opens the passive data connection; -1 when it could not.
    int createDataSocket();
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

    bool close1();
    void cleanup();

    bool isLoggedIn() const { return logined; }
    int lastCode() const { return retValue; }
    const std::string& lastReply() const { return reply; }
    const std::string& currentFolder() const { return remotePath; }
    // Commands written since construction.
    long commandsSent() const { return commands; }

private:
    // Sends a command expecting a preliminary reply, opened after the
    // passive data connection; fills data with the connection.
    bool openTransfer(const std::string& command, UniqueFd& data);
    bool readData(int fd, std::string& text);
    bool ensureLogin();
    void print(const std::string& text, bool lineEnd = true);

    std::string remoteHost;
    std::string remotePath;
    std::string remoteUser;
    std::string remotePass;
    int remotePort = 21;
    int retValue = 0;
    int stallMs = kFtpStallMs;
    bool debug = false;
    bool logined = false;
    int mlsd = -1;  // -1 not asked yet, then 0 or 1
    long commands = 0;
    bool peerIsIpv6 = false;  // the control connection runs over IPv6
    std::string peerAddress;  // its numeric address then
    std::string reply;
    std::string pending;  // bytes read past the last reply
    UniqueFd clientSocket;
};

// Connects to host (a dotted address or a name) and port within timeoutMs;
// returns the socket or -1 with errno set.
int connectTcp(const std::string& host, int port, int timeoutMs);

#endif
