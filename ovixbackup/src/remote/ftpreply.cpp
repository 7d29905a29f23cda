/*
 * Reads what an FTP server sends without any I/O. scanReply frames one reply of the control
 * connection at the front of a byte buffer, and the parsers turn reply or listing text into
 * values: the PASV address, the EPSV port, the SIZE number, MLSD entries and whether FEAT offers
 * MLST. Every number goes through readUnsigned, which refuses a value past its limit before
 * computing it. Anything out of shape yields false or Bad rather than a guess.
 */
#include "ftpreply.h"

#include <cctype>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the line starting at pos (index of its LF), npos when the
// bytes end first. lineEnd is set to where the text stops (CR excluded).
std::size_t findLineEnd(const std::string& bytes, std::size_t pos, std::size_t& textEnd) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) {
        return lf;
    }
    // The CR is dropped only when it sits right before the LF and inside this line; when no LF is
    // found, textEnd is left as it was.
    textEnd = (lf > pos && bytes[lf - 1] == '\r') ? lf - 1 : lf;
    return lf;
}

bool readUnsigned(const std::string& text, std::size_t& pos, long long limit, long long& value) {
    if (pos >= text.size() || !isDigit(text[pos])) {
        return false;
    }
    value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // Refused before it is computed: a number past limit, however long,
        // never overflows.
        const int digit = text[pos] - '0';
        // Example with limit 255: value 25 and digit 6 gives (255-6)/10 = 24, so 256 is refused;
        // value 25 and digit 5 gives 250/10 = 25, so 255 is still accepted.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++pos;
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

ReplyScan scanReply(const std::string& bytes, FtpReply& reply, std::size_t& consumed) {
    std::size_t pos = 0;
    std::size_t lines = 0;
    int code = -1;
    bool multi = false;
    while (true) {
        std::size_t textEnd = 0;
        std::size_t lf = findLineEnd(bytes, pos, textEnd);
        if (lf == std::string::npos) {
            // Only the unfinished line counts, from pos on: a partial line already past
            // kMaxReplyLine is Bad at once instead of waiting for its line end.
            return bytes.size() - pos > kMaxReplyLine ? ReplyScan::Bad : ReplyScan::NeedMore;
        }
        if (textEnd - pos > kMaxReplyLine || ++lines > kMaxReplyLines) {
            return ReplyScan::Bad;
        }
        const std::size_t len = textEnd - pos;
        const bool hasCode = len >= 3 && isDigit(bytes[pos]) && isDigit(bytes[pos + 1]) &&
                             isDigit(bytes[pos + 2]) && bytes[pos] >= '1' && bytes[pos] <= '5';
        // A line of exactly three digits counts as "xyz " with a blank, so "220\r\n" is a whole
        // single-line reply.
        const char after = len > 3 ? bytes[pos + 3] : ' ';
        if (code < 0) {
            if (!hasCode || (after != ' ' && after != '-')) {
                return ReplyScan::Bad;
            }
            code = (bytes[pos] - '0') * 100 + (bytes[pos + 1] - '0') * 10 + (bytes[pos + 2] - '0');
            multi = after == '-';
        }
        // A single-line reply ends at its first line. A multi-line one ends only at a line that
        // starts with the first line's code and a blank: in "211-a\r\n 212 b\r\n211 End\r\n" the
        // third line ends it.
        const bool last =
            !multi || (hasCode && after == ' ' && bytes.compare(pos, 3, std::to_string(code)) == 0);
        pos = lf + 1;
        if (last) {
            reply.code = code;
            reply.text.clear();
            // Normalised to CRLF line ends.
            std::size_t p = 0;
            // A second pass over lines the first pass already found, so every one has its LF and l
            // is never npos.
            while (p < pos) {
                std::size_t end = 0;
                std::size_t l = findLineEnd(bytes, p, end);
                reply.text.append(bytes, p, end - p).append("\r\n");
                p = l + 1;
            }
            // consumed includes the last line's LF; any bytes after it belong to the next reply.
            consumed = pos;
            return ReplyScan::Complete;
        }
    }
}

bool parsePasvReply(const std::string& text, std::string& host, int& port) {
    // The numbers begin at the first digit after the code.
    std::size_t pos = text.size() > 4 ? 4 : text.size();
    while (pos < text.size() && !isDigit(text[pos])) {
        ++pos;
    }
    long long n[6];
    for (int i = 0; i < 6; ++i) {
        if (!readUnsigned(text, pos, 255, n[i])) {
            return false;
        }
        if (i < 5) {
            if (pos >= text.size() || text[pos] != ',') {
                return false;
            }
            ++pos;
        }
    }
    if (pos < text.size() && isDigit(text[pos])) {
        return false;
    }
    host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
           std::to_string(n[3]);
    port = static_cast<int>(n[4] * 256 + n[5]);
    // "0,0" as the port bytes gives port 0, which is refused.
    return port > 0;
}

bool parseEpsvReply(const std::string& text, int& port) {
    std::size_t open = text.find('(');
    // At least the three delimiters and one more character must follow the parenthesis.
    if (open == std::string::npos || open + 4 >= text.size()) {
        return false;
    }
    const char d = text[open + 1];
    // The delimiter may be any printable ASCII character except the blank, and it must repeat
    // three times, as in "(|||6446|)".
    if (d < 33 || d > 126 || text[open + 2] != d || text[open + 3] != d) {
        return false;
    }
    std::size_t pos = open + 4;
    long long value = 0;
    // The port must be 1 to 65535, followed directly by the delimiter and ")".
    if (!readUnsigned(text, pos, 65535, value) || pos + 1 >= text.size() || text[pos] != d ||
        text[pos + 1] != ')' || value == 0) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

std::string replyValue(const std::string& text) {
    if (text.size() < 4) {
        return "";
    }
    std::size_t end = text.find_first_of("\r\n");
    // Without a line end, the whole rest after the code is returned: "213 1024" gives "1024".
    return text.substr(4, end == std::string::npos ? end : end - 4);
}

bool parseSizeReply(const std::string& text, long long& size) {
    if (text.compare(0, 3, "213") != 0) {
        return false;
    }
    const std::string value = replyValue(text);
    std::size_t pos = 0;
    long long number = 0;
    // Only the first line counts, and it must be digits alone: "213 1024 bytes" is false.
    if (!readUnsigned(value, pos, (1LL << 62), number) || pos != value.size()) {
        return false;
    }
    size = number;
    return true;
}

bool parseFtpTime(const std::string& stamp, time_t& when) {
    if (stamp.size() < 14) {
        return false;
    }
    for (std::size_t i = 0; i < 14; ++i) {
        if (!isDigit(stamp[i])) {
            return false;
        }
    }
    // Fractions follow a '.' and are ignored, so YYYYMMDDHHMMSS.sss is taken to the second.
    if (stamp.size() > 14 && stamp[14] != '.') {
        return false;
    }
    // The substrings are known to be digits, so stoi cannot throw here.
    auto num = [&](std::size_t at, std::size_t len) { return std::stoi(stamp.substr(at, len)); };
    struct tm tm {};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = num(12, 2);
    // A second of 60 is let through for a leap second.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60) {
        return false;
    }
    when = timegm(&tm);
    return true;
}

bool featOffersMlsd(const std::string& featText) {
    std::size_t pos = 0;
    while (pos < featText.size()) {
        std::size_t lf = featText.find('\n', pos);
        std::string line = lower(featText.substr(pos, lf == std::string::npos ? lf : lf - pos));
        pos = lf == std::string::npos ? featText.size() : lf + 1;
        std::size_t start = line.find_first_not_of(' ');
        // The character after "mlst" must be a blank or the end of the line, so "mlsd" or "mlstx"
        // lines are skipped.
        if (start == std::string::npos || line.compare(start, 4, "mlst") != 0 ||
            (line.size() > start + 4 && line[start + 4] != ' ')) {
            continue;
        }
        std::string facts = line.substr(start + 4);
        // Facts are listed as "size*;modify*;..." (a "*" marks those on).
        auto hasFact = [&](const std::string& fact) {
            std::size_t p = 0;
            while (p < facts.size()) {
                std::size_t e = facts.find(';', p);
                std::string f = facts.substr(p, e == std::string::npos ? e : e - p);
                while (!f.empty() && (f.front() == ' ')) {
                    f.erase(0, 1);
                }
                // "Size*;" and "size;" both match "size", because the marker star, a CR and blanks
                // are stripped from each fact.
                while (!f.empty() && (f.back() == '*' || f.back() == '\r' || f.back() == ' ')) {
                    f.pop_back();
                }
                if (f == fact) {
                    return true;
                }
                if (e == std::string::npos) {
                    break;
                }
                p = e + 1;
            }
            return false;
        };
        // Only the first MLST line is read, and it must carry both facts.
        return hasFact("size") && hasFact("modify");
    }
    return false;
}

bool isPlainEntryName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // Bytes from 128 up pass, so names in UTF-8 are kept.
        if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) {
            return false;
        }
    }
    return true;
}

bool parseMlsdLine(const std::string& line, MlsdEntry& entry) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // The facts end at the first "; " ; the name is everything after it.
    std::size_t sep = text.find("; ");
    if (sep == std::string::npos) {
        return false;
    }
    MlsdEntry result;
    // Only the first "; " splits the line, so a name may itself hold blanks or "; ".
    result.name = text.substr(sep + 2);
    if (!isPlainEntryName(result.name)) {
        return false;
    }
    // The facts part keeps its final ';', so every fact ends with one; a fact without '=' fails
    // the whole line.
    std::string facts = text.substr(0, sep + 1);
    std::size_t pos = 0;
    while (pos < facts.size()) {
        std::size_t semi = facts.find(';', pos);
        if (semi == std::string::npos) {
            return false;
        }
        std::string fact = facts.substr(pos, semi - pos);
        pos = semi + 1;
        std::size_t eq = fact.find('=');
        if (eq == std::string::npos) {
            return false;
        }
        std::string key = lower(fact.substr(0, eq));
        std::string value = fact.substr(eq + 1);
        // Keys are matched in any case. Unknown keys are ignored, a repeated key takes its last
        // value, and a line without a size fact leaves size at -1.
        if (key == "type") {
            result.type = lower(value);
        } else if (key == "size") {
            std::size_t p = 0;
            long long size = 0;
            if (!readUnsigned(value, p, (1LL << 62), size) || p != value.size()) {
                return false;
            }
            result.size = size;
        } else if (key == "modify") {
            if (!parseFtpTime(value, result.modify)) {
                return false;
            }
            result.hasModify = true;
        }
    }
    // entry is written only once the whole line has been read.
    entry = result;
    return true;
}
