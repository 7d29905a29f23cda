/*
 * Runs an FTP session over one control socket. login connects with connectTcp, reads the greeting
 * and sends USER and PASS. Every later step goes through sendCommand, which writes one CRLF-ended
 * line and then blocks in readReply until one whole reply is parsed into reply and retValue; bytes
 * read past that reply wait in pending. Transfers first connect a passive data socket (EPSV when
 * the control peer is IPv6, PASV otherwise), then send the command, move the data and close that
 * socket before reading the final reply. A failed command write, a failed or silent reply read, or
 * a 421 drops the control socket and clears logined, so the next ensureLogin reconnects.
 */
#include "ftpclient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Writes all of data, each piece within ms of the one before.
bool sendAllWithin(int fd, const char* data, std::size_t size, int ms) {
    std::size_t sent = 0;
    while (sent < size) {
        // The deadline holds for each wait, not for the whole send, so a slow peer that keeps
        // taking bytes keeps the loop going.
        if (!waitReady(fd, POLLOUT, ms)) {
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into a -1 return instead of SIGPIPE; MSG_DONTWAIT keeps
        // a full buffer from blocking after the poll.
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // An interrupted or spurious wake-up polls again, with a fresh ms wait.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what is there within ms: bytes read, 0 at the end, -1 on error or
// time-out.
ssize_t readWithin(int fd, char* buffer, std::size_t size, int ms) {
    for (;;) {
        // A time-out returns -1 like an error, so callers handle a silent peer the same way as a
        // broken one.
        if (!waitReady(fd, POLLIN, ms)) {
            return -1;
        }
        ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return n;
    }
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A path without '/' is its own base name; one ending in '/' gives an empty name, e.g. "a/b/"
    // gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int connectTcp(const std::string& host, int port, int timeoutMs) {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // Checked before getaddrinfo, so an empty host or a port outside 1..65535 fails with EINVAL
    // and not with a resolver error.
    if (host.empty() || port <= 0 || port > 65535) {
        errno = EINVAL;
        return -1;
    }
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // getaddrinfo codes are not errno values: only EAI_SYSTEM keeps errno as the resolver left
        // it, and every other failure becomes EHOSTUNREACH.
        errno = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return -1;
    }
    int result = -1;
    int lastError = ECONNREFUSED;
    // The resolved addresses are tried in order until one connects; a result of 0 or more stops
    // the loop.
    for (const struct addrinfo* ai = list; ai != nullptr && result < 0; ai = ai->ai_next) {
        // UniqueFd closes the socket of each failed attempt when the iteration ends; non-blocking
        // lets timeoutMs bound the connect.
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             ai->ai_protocol));
        if (!fd.valid()) {
            lastError = errno;
            continue;
        }
        // A non-blocking connect normally reports EINPROGRESS, and only a writable socket with a
        // zero SO_ERROR proves that it finished. A connect that succeeds at once skips the wait.
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            if (!waitReady(fd.get(), POLLOUT, timeoutMs)) {
                lastError = ETIMEDOUT;
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                // SO_ERROR holds the connect failure, e.g. ECONNREFUSED; if getsockopt itself
                // failed, its errno is kept.
                lastError = error != 0 ? error : errno;
                continue;
            }
        }
        // The caller owns the socket from here. It stays non-blocking, which is why every later
        // read and write here polls first.
        result = fd.release();
    }
    ::freeaddrinfo(list);
    if (result < 0) {
        // errno reports the failure of the last address tried, or ECONNREFUSED if no attempt
        // recorded one.
        errno = lastError;
    }
    return result;
}

CFtpClient::CFtpClient() = default;

void CFtpClient::print(const std::string& text, bool lineEnd) {
    std::fputs(text.c_str(), stdout);
    if (lineEnd) {
        std::fputc('\n', stdout);
    }
    // Flushed at once so messages show in order even when standard output is a pipe or a file.
    std::fflush(stdout);
}

bool CFtpClient::login() {
    // Clears any socket, unread bytes and cached FEAT answer from an earlier session before
    // connecting.
    cleanup();
    int fd = connectTcp(remoteHost, remotePort, stallMs);
    if (fd < 0) {
        print("errno=" + std::to_string(errno));
        print("FTP connect Error");
        return false;
    }
    clientSocket = UniqueFd(fd);
    struct sockaddr_storage peer = {};
    socklen_t peerLength = sizeof peer;
    char numeric[NI_MAXHOST] = "";
    // createDataSocket needs both values, because PASV cannot name an IPv6 address. If getpeername
    // or getnameinfo fails, or the peer is IPv4, peerIsIpv6 is false and numeric keeps its initial
    // text.
    peerIsIpv6 = ::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) == 0 &&
                 peer.ss_family == AF_INET6 &&
                 ::getnameinfo(reinterpret_cast<struct sockaddr*>(&peer), peerLength, numeric,
                               sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0;
    peerAddress = numeric;
    readReply();
    // A failed read leaves retValue at 0, so a lost connection also ends here.
    if (retValue != 220) {
        print("Val is not 220");
        close1();
        return false;
    }
    sendCommand("USER " + remoteUser);
    // 230 means logged in without a password; 331 asks for one.
    if (retValue != 331 && retValue != 230) {
        print("Val is 331 or 230");
        cleanup();
        return false;
    }
    if (retValue == 331) {
        sendCommand("PASS " + remotePass);
        // 202 (command superfluous) is also taken as logged in.
        if (retValue != 230 && retValue != 202) {
            cleanup();
            return false;
        }
    }
    logined = true;
    return true;
}

void CFtpClient::sendCommand(const std::string& command) {
    if (debug) {
        // The password never reaches the trace: a command starting with "PASS " is shown as PASS
        // alone.
        print("---> " + (command.compare(0, 5, "PASS ") == 0 ? std::string("PASS") : command));
    }
    const std::string line = command + "\r\n";
    // Counted even when the write then fails.
    ++commands;
    // A dead socket or failed write drops the session and leaves retValue at 0, which none of the
    // success codes checked here match.
    if (!clientSocket.valid() ||
        !sendAllWithin(clientSocket.get(), line.data(), line.size(), stallMs)) {
        reply.clear();
        retValue = 0;
        clientSocket.reset();
        logined = false;
        return;
    }
    readReply();
}

void CFtpClient::readReply() {
    reply.clear();
    // Reset first, so every failure path below leaves retValue 0 and an empty reply.
    retValue = 0;
    char buffer[4096];
    while (clientSocket.valid()) {
        FtpReply parsed;
        std::size_t consumed = 0;
        // scanReply looks for one whole reply at the start of pending and reports in consumed how
        // many bytes it took.
        ReplyScan scan = scanReply(pending, parsed, consumed);
        if (scan == ReplyScan::Complete) {
            // Only the consumed bytes are removed, so a further reply that arrived in the same
            // read stays for the next call.
            pending.erase(0, consumed);
            reply = parsed.text;
            retValue = parsed.code;
            if (debug) {
                print(reply, false);
            }
            // A reply 421 means the server is closing the connection.
            if (retValue == 421) {
                clientSocket.reset();
                logined = false;
            }
            return;
        }
        // A scan result that is neither Complete nor NeedMore counts as a failed read (n = -1).
        ssize_t n = scan == ReplyScan::NeedMore
                        ? readWithin(clientSocket.get(), buffer, sizeof buffer, stallMs)
                        : -1;
        if (n <= 0) {
            // Broken, silent or closed: the session cannot go on in step.
            pending.clear();
            clientSocket.reset();
            logined = false;
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool CFtpClient::ensureLogin() {
    // Connects only when logined is false and returns login's result.
    return logined || login();
}

bool CFtpClient::chdir(const std::string& dirName) {
    if (dirName == ".") {
        // "." is refused without asking the server.
        return false;
    }
    ensureLogin();
    sendCommand("CWD " + dirName);
    if (retValue != 250) {
        print("Error while changing directory on remote machine");
        return false;
    }
    // Stored as given, so a relative name stays relative.
    remotePath = dirName;
    return true;
}

void CFtpClient::mkdir(const std::string& dirName) {
    ensureLogin();
    sendCommand("MKD " + dirName);
    // 257 is the usual MKD success and 250 is also accepted; failure is only printed, and callers
    // can read lastCode.
    if (retValue != 257 && retValue != 250) {
        print("Error while making remote directory");
    }
}

bool CFtpClient::deleteRemoteFile(const std::string& fileName) {
    ensureLogin();
    sendCommand("DELE " + fileName);
    if (retValue != 250) {
        print("Error while deleting file");
        return false;
    }
    return true;
}

bool CFtpClient::renameRemoteFile(const std::string& from, const std::string& to) {
    ensureLogin();
    sendCommand("RNFR " + from);
    // 350 means the server holds the source name and waits for RNTO; any other code stops before
    // RNTO is sent.
    if (retValue != 350) {
        return false;
    }
    sendCommand("RNTO " + to);
    return retValue == 250;
}

long CFtpClient::getFileSize(const std::string& fileName) {
    ensureLogin();
    sendCommand("SIZE " + fileName);
    long long size = 0;
    // parseSizeReply takes the number from the 213 reply; a failed parse and any other code both
    // give 0.
    if (retValue != 213 || !parseSizeReply(reply, size)) {
        print("Error while retreving file size");
        return 0;
    }
    return static_cast<long>(size);
}

time_t CFtpClient::GetRemoteFileModificationTime(const std::string& fileName) {
    ensureLogin();
    sendCommand("MDTM " + fileName);
    time_t when = 0;
    // replyValue takes the value out of the reply text and parseFtpTime converts it; if either
    // fails the result is 0.
    if (retValue != 213 || !parseFtpTime(replyValue(reply), when)) {
        print("Error while find modification datetime of remote file", false);
        return 0;
    }
    return when;
}

void CFtpClient::setBinaryMode(bool mode) {
    sendCommand(mode ? "TYPE I" : "TYPE A");
    if (retValue != 200) {
        print("Error during setting transfer mode");
    }
}

int CFtpClient::createDataSocket() {
    if (peerIsIpv6) {
        // PASV can only name an IPv4 address: over IPv6 the server is asked
        // for a port on the address already connected to.
        sendCommand("EPSV");
        int port = 0;
        // parseEpsvReply takes only the port from the 229 reply; the host is the control peer's
        // numeric address recorded at login.
        if (retValue != 229 || !parseEpsvReply(reply, port)) {
            print("Error answer of command EPSV");
            return -1;
        }
        int fd = connectTcp(peerAddress, port, stallMs);
        if (fd < 0) {
            print("\nError connecting\n", false);
        }
        return fd;
    }
    sendCommand("PASV");
    if (retValue != 227) {
        print("Error answer of command PASV");
        return -1;
    }
    std::string host;
    int port = 0;
    // The data connection goes to the address and port the 227 reply names, which may differ from
    // remoteHost.
    if (!parsePasvReply(reply, host, port)) {
        print("Malformed PASV reply:" + reply);
        return -1;
    }
    int fd = connectTcp(host, port, stallMs);
    if (fd < 0) {
        print("\nError connecting\n", false);
    }
    return fd;
}

bool CFtpClient::openTransfer(const std::string& command, UniqueFd& data) {
    // The data socket is connected before the command is sent, as passive mode needs. On a refused
    // command it stays open until the caller's UniqueFd closes it.
    data = UniqueFd(createDataSocket());
    if (!data.valid()) {
        return false;
    }
    sendCommand(command);
    // 150 or 125 means the server is about to use the data connection.
    return retValue == 150 || retValue == 125;
}

// The server closing the data connection (n == 0) marks the end of the data. A time-out or error
// returns false and leaves the partial text in place.
bool CFtpClient::readData(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = readWithin(fd, buffer, sizeof buffer, stallMs);
        if (n == 0) {
            return true;
        }
        // Checked before appending, so text never grows past kMaxListingBytes; with exactly 64 MiB
        // held, one more byte fails.
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxListingBytes) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string CFtpClient::getFileList(const std::string& /*mask*/) {
    ensureLogin();
    UniqueFd data;
    if (!openTransfer("LIST", data)) {
        print("Error during LIST command");
        return "";
    }
    std::string text;
    bool whole = readData(data.get(), text);
    // The data socket is closed before the final reply is read; 226 comes only once the transfer
    // is over.
    data.reset();
    readReply();
    // The data and the final reply must both succeed, so a listing cut short fails even after a
    // 226.
    if (!whole || (retValue != 226 && retValue != 250)) {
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

bool CFtpClient::uploadAs(const std::string& fileName, const std::string& remoteName) {
    // O_NONBLOCK keeps open from hanging on a FIFO; uploadFd then refuses anything that is not a
    // regular file, and a failed open reaches it as -1.
    UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return uploadFd(file.get(), remoteName);
}

bool CFtpClient::uploadFd(int file, const std::string& remoteName) {
    ensureLogin();
    struct stat st = {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        print("cannot open file to upload");
        return false;
    }
    // The result is only printed; the STOR goes ahead whatever the server answered.
    setBinaryMode(true);
    UniqueFd data;
    if (!openTransfer("STOR " + remoteName, data)) {
        print("Error for command STOR");
        return false;
    }
    std::vector<char> chunk(kUploadChunk);
    bool sent = true;
    for (;;) {
        // Reads from the descriptor's current offset, so a file already read partway sends only
        // the rest.
        ssize_t n = ::read(file, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            sent = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!sendAllWithin(data.get(), chunk.data(), static_cast<std::size_t>(n), stallMs)) {
            sent = false;
            break;
        }
    }
    if (!sent) {
        // Closing the data connection early makes the server report a
        // failed transfer; abort anyway so the reply comes at once.
        data.reset();
        readReply();
        print("Error while uploading file");
        return false;
    }
    // Closing the data socket marks the end of the file for the server, which then sends the final
    // reply.
    data.reset();
    readReply();
    if (retValue != 226 && retValue != 250) {
        print("Error while uploading file");
        return false;
    }
    return true;
}

bool CFtpClient::offersMlsd() {
    if (!ensureLogin()) {
        return false;
    }
    // The FEAT answer is cached in mlsd; cleanup sets it back to -1, so each new login asks again.
    if (mlsd < 0) {
        sendCommand("FEAT");
        // featOffersMlsd decides from the feature list of the 211 reply.
        mlsd = retValue == 211 && featOffersMlsd(reply) ? 1 : 0;
        if (mlsd == 1) {
            // Some servers list only the facts switched on.
            sendCommand("OPTS MLST type;size;modify;");
        }
    }
    return mlsd == 1;
}

bool CFtpClient::listFolder(const std::string& path, std::vector<MlsdEntry>& entries) {
    entries.clear();
    ensureLogin();
    UniqueFd data;
    if (!openTransfer("MLSD " + path, data)) {
        return false;
    }
    std::string text;
    bool whole = readData(data.get(), text);
    data.reset();
    readReply();
    if (!whole || (retValue != 226 && retValue != 250)) {
        return false;
    }
    // Splits the listing on LF, and the last line needs no terminator. Each line goes to
    // parseMlsdLine as it stands, and lines it rejects are skipped.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        // When lf is npos, the length npos takes the rest of the text.
        std::string line = text.substr(pos, lf == std::string::npos ? lf : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        MlsdEntry entry;
        if (parseMlsdLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return true;
}

bool CFtpClient::close1() {
    // QUIT is sent only on a live socket and its reply is not checked; cleanup runs either way, so
    // close1 always returns true.
    if (clientSocket.valid()) {
        sendCommand("QUIT");
    }
    cleanup();
    return true;
}

void CFtpClient::cleanup() {
    // Resets all session state: socket, unread bytes, login flag and cached FEAT answer.
    clientSocket.reset();
    pending.clear();
    logined = false;
    mlsd = -1;
}
