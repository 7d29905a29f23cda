/*
 * Turns the text of a folder listing into entries. listingLines splits the data connection's text
 * into lines, and parseListLine reads one Unix LIST line into a RemoteEntry by finding the size,
 * month, day and time by their shape. entryOfMlsd maps MLSD facts to the same RemoteEntry.
 * separateDirAndFiles and listedFileNames work on whole lines by their first character, and the
 * latter takes a file's name as the text after its last blank. Nothing is kept between calls.
 */
#include "ftplisting.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// A date-only LIST entry may have been changed at any second of its day, so its span runs from
// midnight to the day's last second.
constexpr long kDayLess1 = 86400 - 1;

struct Token {
    std::size_t begin;
    std::size_t end;
};

// Splits on single spaces only, so a tab stays inside a token, and returns at most most tokens as
// offsets into line. With 9 the last token may be only the first word of a name, which is why
// parseListLine takes the name by offset instead.
std::vector<Token> tokensOf(const std::string& line, std::size_t most) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (tokens.size() < most) {
        while (pos < line.size() && line[pos] == ' ') {
            ++pos;
        }
        if (pos >= line.size()) {
            break;
        }
        const std::size_t begin = pos;
        while (pos < line.size() && line[pos] != ' ') {
            ++pos;
        }
        tokens.push_back({begin, pos});
    }
    return tokens;
}

bool allDigits(const std::string& text) {
    // The 18-digit cap keeps atoll of the size within long long, whose largest value has 19
    // digits.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Returns 0 for January through 11 for December, the tm_mon range timegm expects, matching any
// case; -1 for anything else.
int monthOf(const std::string& text) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3) {
        return -1;
    }
    for (int i = 0; i < 12; ++i) {
        if (::strncasecmp(text.c_str(), kMonths[i], 3) == 0) {
            return i;
        }
    }
    return -1;
}

// "HH:MM" or a four-digit year.
bool readClockOrYear(const std::string& text, int& hour, int& minute, int& year) {
    // Only one form is filled and the other fields stay -1: "12:00" gives hour 12, minute 0 and
    // year -1, while "2024" gives year 2024 and hour -1. parseListLine tells them apart by year >
    // 0.
    hour = minute = year = -1;
    if (text.size() == 5 && text[2] == ':' && allDigits(text.substr(0, 2)) &&
        allDigits(text.substr(3))) {
        hour = std::atoi(text.substr(0, 2).c_str());
        minute = std::atoi(text.substr(3).c_str());
        return hour < 24 && minute < 60;
    }
    if (text.size() == 4 && allDigits(text)) {
        year = std::atoi(text.c_str());
        return year >= 1970 && year < 3000;
    }
    return false;
}

time_t utcTime(int year, int month, int day, int hour, int minute) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return ::timegm(&t);
}

// The time of a date with a time of day but no year: this year, or the
// last when that lies more than a day ahead of now.
time_t recentTime(int month, int day, int hour, int minute, time_t now) {
    // Example: now is 2 January and the line says "Dec 31 23:00"; this year's Dec 31 lies more
    // than a day ahead, so last year's is taken.
    struct tm today = {};
    ::gmtime_r(&now, &today);
    const time_t guess = utcTime(today.tm_year + 1900, month, day, hour, minute);
    if (guess > now + 86400) {
        return utcTime(today.tm_year + 1899, month, day, hour, minute);
    }
    return guess;
}

RemoteEntry::Kind kindOf(char type) {
    switch (type) {
        case '-':
            return RemoteEntry::Kind::File;
        case 'd':
            return RemoteEntry::Kind::Folder;
        default:
            return RemoteEntry::Kind::Other;
    }
}

}  // namespace

bool parseListLine(const std::string& line, time_t now, RemoteEntry& entry) {
    // A Unix type letter and at least the permission column's ten characters are required, which
    // drops lines such as "total 8" at once.
    if (line.size() < 10 || std::strchr("-dlcbps", line[0]) == nullptr) {
        return false;
    }
    // The size, month, day and time (or year) are found by their shape, so
    // that a missing owner or group column does not shift them.
    const std::vector<Token> tokens = tokensOf(line, 9);
    auto text = [&](std::size_t i) {
        return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    // m starts at 2 so that the size (m-1) is never the permissions token, and m+2 < size keeps
    // the time token inside the list. Example: "-rw-r--r-- 1 1000 1000 4096 Dec 13 12:00
    // index.html" matches at m 5, and the same line without its group column matches at m 4.
    for (std::size_t m = 2; m + 2 < tokens.size(); ++m) {
        const int month = monthOf(text(m));
        const std::string dayText = text(m + 1);
        int hour = 0, minute = 0, year = 0;
        if (month < 0 || !allDigits(text(m - 1)) || !allDigits(dayText) || dayText.size() > 2 ||
            !readClockOrYear(text(m + 2), hour, minute, year)) {
            continue;
        }
        const int day = std::atoi(dayText.c_str());
        // The name is all that follows the time and one blank.
        const std::size_t nameStart = tokens[m + 2].end + 1;
        // Once month, day and time fit, the line is judged at this position: a bad day or no name
        // after the time fails it without trying a later position.
        if (day < 1 || day > 31 || nameStart >= line.size()) {
            return false;
        }
        RemoteEntry parsed;
        parsed.kind = kindOf(line[0]);
        parsed.name = line.substr(nameStart);
        // A link's line reads "name -> target", so the name is cut at the first " -> ".
        if (line[0] == 'l') {
            parsed.name = parsed.name.substr(0, parsed.name.find(" -> "));
        }
        if (!isPlainEntryName(parsed.name)) {
            return false;
        }
        parsed.size = std::atoll(text(m - 1).c_str());
        // The yearly form gives midnight UTC of that day, with a span of a day less a second.
        if (year > 0) {
            parsed.time = utcTime(year, month, day, 0, 0);
            parsed.timeSpan = kDayLess1;
        } else {
            parsed.time = recentTime(month, day, hour, minute, now);
        }
        entry = std::move(parsed);
        return true;
    }
    return false;
}

// Any MLSD type other than "file" and "dir" becomes Other, and a missing modify fact leaves time
// at 0, meaning not told.
RemoteEntry entryOfMlsd(const MlsdEntry& mlsd) {
    RemoteEntry entry;
    entry.name = mlsd.name;
    entry.kind = mlsd.type == "file"  ? RemoteEntry::Kind::File
                 : mlsd.type == "dir" ? RemoteEntry::Kind::Folder
                                      : RemoteEntry::Kind::Other;
    entry.size = mlsd.size;
    entry.time = mlsd.hasModify ? mlsd.modify : 0;
    return entry;
}

// A last line without LF is kept, and text ending in LF gives no trailing empty line; empty lines
// between two LFs are kept as empty strings.
std::vector<std::string> listingLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? lf : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Appends without clearing the three lists and skips empty lines.
void separateDirAndFiles(const std::vector<std::string>& list, std::vector<std::string>& dirList,
                         std::vector<std::string>& fileList,
                         std::vector<std::string>& softLinkList) {
    for (const std::string& line : list) {
        if (line.empty()) {
            continue;
        }
        switch (line[0]) {
            case '-':
                fileList.push_back(line);
                break;
            case 'd':
                dirList.push_back(line);
                break;
            case 'l':
                softLinkList.push_back(line);
                break;
            default:
                break;
        }
    }
}

std::vector<std::string> listedFileNames(const std::string& listing) {
    std::vector<std::string> dirs, files, links;
    separateDirAndFiles(listingLines(listing), dirs, files, links);
    std::vector<std::string> names;
    for (const std::string& line : files) {
        // The name is the text after the last blank, so a name holding a blank gives only its last
        // word here, unlike parseListLine.
        std::size_t blank = line.rfind(' ');
        std::string name = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (isPlainEntryName(name)) {
            names.push_back(name);
        }
    }
    return names;
}
