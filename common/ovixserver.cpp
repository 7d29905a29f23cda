/*
 * Client side of the Ovix Server protocol. connectWithServer resolves the address and connects
 * with a deadline per address. OvixServerExchange::ask then drives one question on that socket:
 * one receive for the greeting, sendAll for the request frame, getResponsePacket for the answer,
 * then XML parsing. getResponsePacket frames the answer through AnswerFrame, which finds the
 * terminator and enforces the size cap, while waitReady bounds each silence and msLeft bounds the
 * whole question. maskAnswerSecrets rebuilds the answer for trace output, naming entries as the
 * XML reader does so that password values can be replaced.
 */
#include "ovixserver.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <iostream>

#include "XMLParser.h"
#include "extractToken.h"
#include "sysutil.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTerminator = OVIX_TERMINATOR;
// Passed to getaddrinfo as a service string, which is why the serverPort argument of
// connectWithServer goes unused.
const char* const kOvixService = "8789";

// Read-modify-write of the file status flags; false when either fcntl call fails.
bool setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Connects one resolved address within timeoutMs; returns the socket or -1.
int connectOne(const struct addrinfo* ai, int timeoutMs) {
    // The socket starts non-blocking so that connect returns EINPROGRESS instead of blocking past
    // timeoutMs. UniqueFd closes it on every early return, and release hands it to the caller.
    UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.valid()) {
        return -1;
    }
    // An immediate success skips the wait entirely.
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS || !waitReady(fd.get(), POLLOUT, timeoutMs)) {
            return -1;
        }
        int error = 0;
        socklen_t len = sizeof error;
        // Writability only means the attempt finished. SO_ERROR tells whether it connected; any
        // nonzero value rejects this address.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            return -1;
        }
    }
    // Back to blocking mode for the later send and recv calls; receives are still bounded by
    // waitReady.
    if (!setBlocking(fd.get(), true)) {
        return -1;
    }
    // A server that stops reading must not hold a send for ever either.
    struct timeval tv = {kReceiveTimeoutMs / 1000, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd.release();
}

// Milliseconds from now to end, 0 once it has passed.
int msLeft(Clock::time_point end) {
    // The cap of 1 << 30 ms keeps the cast to int from overflowing. An end 1500 ms ahead gives
    // 1500; a passed end gives 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE. A send timed out by SO_SNDTIMEO also fails, which returns false.
bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string getOvixServerIP(const std::string& insFolder) {
    LineReader reader(insFolder + "/etc/hosts.allow");
    std::string line;
    while (reader.next(line) == LineReader::Result::Line) {
        if (line.empty() || line[0] == '#' || line == "127.0.0.1") {
            continue;
        }
        return line;
    }
    return "";
}

int connectWithServer(std::string serverIP, int /*serverPort*/, int timeoutMs) {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    // An empty address fails before the resolver is asked.
    if (serverIP.empty() || ::getaddrinfo(serverIP.c_str(), kOvixService, &hints, &list) != 0) {
        return -1;
    }
    int fd = -1;
    // Stops at the first address that connects. Each address gets the full timeoutMs, so three
    // unreachable addresses can take three times as long.
    for (const struct addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = connectOne(ai, timeoutMs);
    }
    ::freeaddrinfo(list);
    return fd;
}

AnswerFrame::State AnswerFrame::add(const char* data, std::size_t size) {
    // Once Complete or TooLarge, the state sticks.
    if (state_ != State::More) {
        return state_;
    }
    // The terminator may straddle two receives: look back a little.
    std::size_t from =
        answer_.size() >= kTerminator.size() - 1 ? answer_.size() - (kTerminator.size() - 1) : 0;
    answer_.append(data, size);
    // The search starts up to four bytes before the new piece. With "abc\r\n" already held, from
    // is 1, and a new piece ".\r\n" finds the terminator at 3.
    std::size_t end = answer_.find(kTerminator, from);
    if (end != std::string::npos) {
        // Drops the terminator and anything after it in the same piece.
        answer_.resize(end);
        state_ = State::Complete;
    } else if (answer_.size() > maxSize_) {
        answer_.clear();
        answer_.shrink_to_fit();
        state_ = State::TooLarge;
    }
    return state_;
}

int getResponsePacket(int clientSocket, std::string& answer, int timeoutMs, std::size_t maxSize,
                      int totalMs) {
    // Cleared first, so every failure leaves answer empty.
    answer.clear();
    AnswerFrame frame(maxSize);
    // Fixed once. Each wait gets the smaller of the silence limit and what remains of totalMs.
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(totalMs);
    char chunk[65536];
    for (;;) {
        if (!waitReady(clientSocket, POLLIN, std::min(timeoutMs, msLeft(giveUp)))) {
            return OVIX_NO_ANSWER;
        }
        ssize_t n = ::recv(clientSocket, chunk, sizeof chunk, 0);
        if (n == 0) {
            // The swap moves the text out without copying it. A terminator cut short by the close
            // stays in the answer.
            answer.swap(frame.answer());  // closed without a terminator: take what came
            return OVIX_OK;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return OVIX_NO_ANSWER;
        }
        switch (frame.add(chunk, static_cast<std::size_t>(n))) {
            case AnswerFrame::State::Complete:
                answer.swap(frame.answer());
                return OVIX_OK;
            case AnswerFrame::State::TooLarge:
                return OVIX_NO_ANSWER;
            case AnswerFrame::State::More:
                break;
        }
    }
}

namespace {

const char* const kMask = "********";
const std::string kCdataOpen = "<![CDATA[";

// The entry name a start tag gives, as the XML reader forms it: its
// attribute values joined.
std::string attributeValues(const std::string& tag) {
    // For each "=" whose value is quoted, appends the text inside the quotes and jumps past the
    // closing quote, so an "=" inside a value is not taken as another attribute. For <e name="DB"
    // k='Password'> the result is DBPassword. Unquoted values are skipped.
    std::string name;
    for (std::size_t eq = tag.find('='); eq != std::string::npos; eq = tag.find('=', eq + 1)) {
        std::size_t open = tag.find_first_not_of(" \t\r\n", eq + 1);
        if (open == std::string::npos || (tag[open] != '"' && tag[open] != '\'')) {
            continue;
        }
        std::size_t close = tag.find(tag[open], open + 1);
        if (close == std::string::npos) {
            // An unclosed quote ends the scan with the values gathered so far.
            break;
        }
        name += tag.substr(open + 1, close - open - 1);
        eq = close;
    }
    return name;
}

std::string maskValue(const std::string& name, const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return text;
    }
    std::string lower;
    for (char c : name) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Matches anywhere in the name, so "DBPassword" and "passwordOld" are both masked.
    if (lower.find("password") != std::string::npos) {
        return kMask;
    }
    // Keeps the text through the third comma and masks the rest. For "h,1433,sa,pw,x" the commas
    // fall at 1, 6 and 9, giving "h,1433,sa,********". With fewer than three commas the text is
    // unchanged.
    if (lower == "dbserverinstance") {
        std::size_t comma = std::string::npos;
        for (int field = 0; field < 3; ++field) {
            // comma starts at npos, and npos + 1 wraps to 0, so the first search starts at the
            // beginning.
            comma = text.find(',', comma + 1);
            if (comma == std::string::npos) {
                return text;  // no password field
            }
        }
        return text.substr(0, comma + 1) + kMask;
    }
    return text;
}

// The end of the tag that begins at start: its ">" outside quotes.
std::size_t tagEnd(const std::string& text, std::size_t start) {
    // A ">" inside a quoted attribute value does not end the tag. npos means the tag is unclosed,
    // and callers then take the rest of the text.
    char quote = 0;
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (quote != 0) {
            quote = text[i] == quote ? 0 : quote;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        } else if (text[i] == '>') {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string maskAnswerSecrets(const std::string& answer) {
    std::string masked;
    // As the XML reader names entries: start tags add their attribute values
    // to a pending name, which the next text takes; text without a pending
    // name continues the entry before it.
    std::string pending;
    // name outlives each text, so the continuation lines of a password value stay masked.
    std::string name;
    auto valueOf = [&](const std::string& text) {
        // Blank text does not take the pending name, so white space between tags leaves it for the
        // real value.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            if (!pending.empty()) {
                name = pending;
                pending.clear();
            }
        }
        return maskValue(name, text);
    };
    std::size_t i = 0;
    while (i < answer.size()) {
        // CDATA content is treated as one text and not scanned for tags, so a "<" inside it is
        // kept as text. Unclosed CDATA runs to the end.
        if (answer.compare(i, kCdataOpen.size(), kCdataOpen) == 0) {
            std::size_t start = i + kCdataOpen.size();
            std::size_t end = answer.find("]]>", start);
            std::size_t stop = end == std::string::npos ? answer.size() : end;
            masked += kCdataOpen + valueOf(answer.substr(start, stop - start));
            i = stop;
            if (end != std::string::npos) {
                masked += "]]>";
                i += 3;
            }
            continue;
        }
        if (answer[i] == '<') {
            std::size_t end = tagEnd(answer, i);
            std::size_t stop = end == std::string::npos ? answer.size() : end + 1;
            const std::string tag = answer.substr(i, stop - i);
            masked += tag;
            // Only start tags add to the pending name; end tags, "<?" and "<!" items add nothing.
            // Consecutive start tags concatenate their values until text arrives.
            if (tag.size() > 1 && tag[1] != '/' && tag[1] != '?' && tag[1] != '!') {
                pending += attributeValues(tag);
            }
            i = stop;
            continue;
        }
        std::size_t next = answer.find('<', i);
        std::size_t stop = next == std::string::npos ? answer.size() : next;
        masked += valueOf(answer.substr(i, stop - i));
        i = stop;
    }
    return masked;
}

std::string requestFrame(const std::string& action) {
    // The action is inserted as given, without XML escaping.
    return "<command><action>" + action + "</action></command>" + kTerminator;
}

OvixServerExchange::~OvixServerExchange() {
    close();
}

void OvixServerExchange::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

void OvixServerExchange::setTimeouts(int connectMs, int receiveMs, int totalMs) {
    connectTimeoutMs_ = connectMs;
    receiveTimeoutMs_ = receiveMs;
    totalTimeoutMs_ = totalMs;
}

bool OvixServerExchange::connect(const std::string& serverIP) {
    // Any earlier socket is closed first, so one object holds at most one connection.
    close();
    socket_ = connectWithServer(serverIP, OVIXSERVERPORT, connectTimeoutMs_);
    return socket_ >= 0;
}

int OvixServerExchange::ask(const std::string& action, std::size_t greetingSize, bool trace) {
    // Cleared first, so no result of the previous question survives a failure.
    greeting_.clear();
    answer_.clear();
    entries_.clear();
    parseError_.clear();
    if (socket_ < 0) {
        return OVIX_NO_CONNECTION;
    }
    int result = OVIX_NO_ANSWER;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(totalTimeoutMs_);
    // The greeting gets exactly one receive of at most greetingSize bytes.
    std::string buffer(greetingSize, '\0');
    ssize_t n = -1;
    if (waitReady(socket_, POLLIN, std::min(receiveTimeoutMs_, msLeft(end)))) {
        n = readSome(socket_, buffer.data(), buffer.size());
    }
    // n stays -1 when the wait fails, and result stays OVIX_NO_ANSWER.
    if (n >= 0) {
        greeting_.assign(buffer, 0, static_cast<std::size_t>(n));
        if (trace) {
            std::cout << "Message Length=" << n << "\n"
                      << "Message Received=" << greeting_ << std::endl;
        }
        if (sendAll(socket_, requestFrame(action))) {
            result =
                getResponsePacket(socket_, answer_, receiveTimeoutMs_, kMaxAnswerSize, msLeft(end));
        }
    }
    // Closed before parsing, so each ask needs a new connect.
    close();
    if (result != OVIX_OK) {
        return result;
    }
    if (trace) {
        // Only the answer is masked; the greeting was printed as it came.
        std::cout << "Message Received=" << maskAnswerSecrets(answer_) << std::endl;
    }
    std::vector<std::string> pieces;
    std::vector<std::size_t> origins;
    if (XMLParser(answer_, pieces, parseError_, &origins) != XML_PARSE_OK) {
        return OVIX_MALFORMED;
    }
    // A value that arrived in pieces counts once, whole: the readers pair
    // lists by position.
    entries_ = wholeValues(pieces, origins);
    std::vector<std::string> first =
        entries_.empty() ? std::vector<std::string>{} : COvixGetCommand(entries_[0]);
    // An empty entry list gives an empty command, which fails this check like a wrong action.
    if (first.size() != 2 || !equalsIgnoreCase(first[1], action)) {
        return OVIX_WRONG_ACTION;
    }
    return OVIX_OK;
}
