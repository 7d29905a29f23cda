// Pure readers of what an FTP server sends: replies on the control
// connection (framed as RFC 959 defines them), the passive-mode answers, the
// FEAT list and MLSD listing lines. Nothing here touches a socket, so a table
// of byte streams tests each of them.
#ifndef OVIXBACKUP_FTPREPLY_H
#define OVIXBACKUP_FTPREPLY_H

#include <cstddef>
#include <ctime>
#include <string>

// Longest reply line accepted (without its line end); a server that sends a
// longer one is treated as broken rather than cut silently.
constexpr std::size_t kMaxReplyLine = 4096;
// Lines of one multi-line reply accepted before it counts as broken.
constexpr std::size_t kMaxReplyLines = 1000;

enum class ReplyScan {
    Complete,  // a whole reply was taken from the front of the bytes
    NeedMore,  // the bytes end inside a reply
    Bad,       // not a reply: no code, a line too long, or too many lines
};

struct FtpReply {
    int code = 0;
    std::string text;  // every line of the reply, each ending with "\r\n"
};

// Looks for one complete reply at the front of bytes. A reply is one line
// "xyz text" or lines from "xyz-text" up to the first line beginning with
// the same code and a blank. Lines end with CRLF (a bare LF is taken too).
// On Complete, reply holds it and consumed is how many bytes it took.
ReplyScan scanReply(const std::string& bytes, FtpReply& reply, std::size_t& consumed);

// The data address of a "227" reply: h1,h2,h3,h4,p1,p2 found anywhere in the
// text (inside parentheses or not). False when there are not six numbers of
// range.
bool parsePasvReply(const std::string& text, std::string& host, int& port);

// The data port of a "229" reply: "(|||port|)" with any delimiter.
bool parseEpsvReply(const std::string& text, int& port);

// The text of a reply's first line after its code and separator.
std::string replyValue(const std::string& text);

// The number after the code of a "213" SIZE reply (its first line).
bool parseSizeReply(const std::string& text, long long& size);

// A time stamp YYYYMMDDHHMMSS (optionally with fractions) as UTC.
bool parseFtpTime(const std::string& stamp, time_t& when);

// Whether the lines of a FEAT reply announce MLST with the size and modify
// facts (and so MLSD).
bool featOffersMlsd(const std::string& featText);

struct MlsdEntry {
    std::string name;
    std::string type;  // lower case: "file", "dir", "cdir", "pdir", ...
    long long size = -1;
    time_t modify = 0;
    bool hasModify = false;
};

// One line of an MLSD listing: "fact=value;...; name". False for a line
// without facts, or a name that could not be a single remote entry
// (empty, "." or "..", holding "/" or control characters).
bool parseMlsdLine(const std::string& line, MlsdEntry& entry);

// A single entry name that may be joined to a path: not empty, not "." or
// "..", no "/" and no control characters.
bool isPlainEntryName(const std::string& name);

#endif
