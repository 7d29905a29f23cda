/*
 * Pure text helpers: trimming blanks, picking the n-th field of a delimited line, cutting text
 * into lists, digit and ASCII tests, a clamped integer read and ASCII case-insensitive
 * comparisons. None of them keeps state, and each reads only its arguments.
 */
#include "extractToken.h"

#include <cctype>
#include <climits>
#include <cstddef>

namespace {

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void TrimSpaces(std::string& str) {
    std::size_t first = 0;
    while (first < str.size() && isBlankOrTab(str[first])) {
        ++first;
    }
    if (first == str.size()) {
        str.clear();
        return;
    }
    std::size_t last = str.size() - 1;
    // The first loop found a character that is not a blank, so this loop stops at it or later and
    // last never runs below zero.
    while (isBlankOrTab(str[last])) {
        --last;
    }
    str = str.substr(first, last - first + 1);
}

bool extractToken(const std::string& delimeter, int tokenNo, const std::string& input,
                  std::string& result) {
    result.clear();
    if (delimeter.empty() || tokenNo < 1) {
        return false;
    }
    // Field n lies between delimiter n-1 and delimiter n. Each search starts
    // one character after the previous match.
    std::size_t fieldStart = 0;
    std::size_t searchFrom = 0;
    std::size_t match = input.find(delimeter);
    if (match == std::string::npos) {
        return false;
    }
    // Each round moves to the next field; tracing "a:b::d" for field 4, fieldStart goes 2, 4, 5
    // and the last match is npos.
    for (int field = 1; field < tokenNo; ++field) {
        // A field after the last delimiter exists only once; asking for one more finds no match
        // here and gives false.
        if (match == std::string::npos) {
            return false;
        }
        fieldStart = match + delimeter.size();
        searchFrom = match + 1;
        match = input.find(delimeter, searchFrom);
    }
    if (fieldStart > input.size()) {
        return true;
    }
    std::size_t end = (match == std::string::npos) ? input.size() : match;
    // Two delimiters side by side leave end equal to fieldStart, so the field is empty but still
    // true.
    if (end > fieldStart) {
        result = input.substr(fieldStart, end - fieldStart);
    }
    return true;
}

bool parse(const std::string& instr, const std::string& delim,
           std::vector<std::string>& parsedString) {
    if (instr.empty()) {
        return false;
    }
    if (delim.empty()) {
        parsedString.push_back(instr);
        return true;
    }
    std::size_t fieldStart = 0;
    std::size_t match = instr.find(delim);
    if (match == std::string::npos) {
        // A lone value is a list of one: a server with a single database
        // must still be backed up and restored.
        parsedString.push_back(instr);
        return true;
    }
    while (match != std::string::npos) {
        parsedString.push_back(instr.substr(fieldStart, match - fieldStart));
        // The next field starts one character after the match, whatever the
        // delimiter's length; every caller uses a one-character delimiter.
        fieldStart = match + 1;
        if (fieldStart >= instr.size()) {
            return true;
        }
        match = instr.find(delim, fieldStart);
    }
    parsedString.push_back(instr.substr(fieldStart));
    return true;
}

void split(const std::string& instr, std::vector<std::string>& list) {
    std::size_t start = 0;
    std::size_t cr;
    // start moves past the "\r" and the character after it, so "a\r\nb\r\n" gives "a" and "b".
    while (start < instr.size() && (cr = instr.find('\r', start)) != std::string::npos) {
        list.push_back(instr.substr(start, cr - start));
        start = cr + 2;
    }
}

bool isInteger(const std::string& str) {
    for (char c : str) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int leadingInt(const std::string& str) {
    std::size_t i = 0;
    while (i < str.size() && std::isspace(static_cast<unsigned char>(str[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < str.size() && (str[i] == '+' || str[i] == '-')) {
        negative = str[i] == '-';
        ++i;
    }
    long long value = 0;
    // The limit for a negative number is one above INT_MAX; it is held in long long so that it
    // cannot overflow.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < str.size() && str[i] >= '0' && str[i] <= '9'; ++i) {
        value = value * 10 + (str[i] - '0');
        // Clamping at the limit stops the value from growing past the int range: "-2147483649"
        // stops at 2147483648 and becomes INT_MIN.
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

bool isAsciiString(const std::string& str) {
    for (char c : str) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // The equal sizes make the prefix test cover the whole text.
    return a.size() == b.size() && startsWithIgnoreCase(a, b);
}

bool startsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only A to Z are folded, so bytes outside ASCII must match exactly.
        if (lowerAscii(text[i]) != lowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}
