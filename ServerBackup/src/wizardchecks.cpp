/*
 * Checks and normalises the wizard's answers. Numeric checks read a leading number with strtol and
 * then test its range, and menu choices map a first character or a single digit to choice
 * constants. canStoreValue wraps a value in a one-parameter command and accepts it only if
 * XMLParser hands exactly that value back. The path, text and S3 checks combine a format test with
 * this round trip. The value helpers fill defaults (port 21, the default region) or pad single
 * digits.
 */
#include "wizardchecks.h"

#include <cstdlib>
#include <vector>

#include "XMLParser.h"
#include "backupconf.h"
#include "extractToken.h"
#include "s3names.h"

namespace {

constexpr std::size_t kMaxDotsInAddress = 3;
constexpr long kMaxAddressPiece = 255;
constexpr int kMaxPurgeDays = 30;
constexpr long kMaxMonthDay = 28;

// Only a one-character answer qualifies: for '1' to '3', "3" passes while "03" and "3 " fail.
bool isDigitBetween(const std::string& answer, char low, char high) {
    return answer.size() == 1 && answer[0] >= low && answer[0] <= high;
}

}  // namespace

bool isValidTime(const std::string& time) {
    int hour = -1;
    int minute = -1;
    // Only parseTime's success counts; the parsed hour and minute are discarded.
    return parseTime(time, hour, minute);
}

bool isValidIP(const std::string& ip) {
    std::size_t dots = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = ip.find('.', start);
        long piece = leadingNumber(ip.substr(start, dot - start));
        if (piece < 0 || piece > kMaxAddressPiece) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        // A fourth dot fails at once, before a fifth piece is read.
        if (++dots > kMaxDotsInAddress) {
            return false;
        }
        start = dot + 1;
    }
}

// Text without leading digits gives 0, so where only digits are allowed, callers test isInteger
// first, as isValidMonthDay does.
long leadingNumber(const std::string& text) {
    // strtol reads what atoi reads, but clamps instead of overflowing.
    return std::strtol(text.c_str(), nullptr, 10);
}

bool canStoreValue(const std::string& value) {
    const std::string document =
        "<command><action>Check</action><parameter name=\"Value\"><![CDATA[" + value +
        "]]></parameter></command>";
    std::vector<std::string> entries;
    std::string error;
    // The parser must yield exactly the action entry and one entry equal to "Value=" plus the
    // input; any value it would not return unchanged fails.
    return XMLParser(document, entries, error) == XML_PARSE_OK && entries.size() == 2 &&
           entries[1] == "Value=" + value;
}

bool isYesOrNo(const std::string& answer) {
    return equalsIgnoreCase(answer, "yes") || equalsIgnoreCase(answer, "no");
}

bool beginsWithYes(const std::string& answer) {
    return startsWithIgnoreCase(answer, "yes");
}

PurgeAnswer purgeAnswer(const std::string& answer) {
    if (beginsWithYes(answer)) {
        return PurgeAnswer::Yes;
    }
    // Only the start of the answer matters and yes is tested first: "yesterday" counts as Yes and
    // "nope" as No.
    return startsWithIgnoreCase(answer, "no") ? PurgeAnswer::No : PurgeAnswer::Neither;
}

int purgeDays(const std::string& answer) {
    long days = leadingNumber(answer);
    // 0 means refusal because it lies outside 1 to 30: "45" and "abc" both give 0, while "7days"
    // gives 7.
    return days >= 1 && days <= kMaxPurgeDays ? static_cast<int>(days) : 0;
}

int locationChoice(const std::string& answer) {
    if (answer.empty()) {
        return kChoiceNone;
    }
    // Only the first character decides, so "2abc" is a remote choice.
    switch (answer[0]) {
        case '1':
            return kChoiceLocal;
        case '2':
            return kChoiceRemote;
        case '3':
            return kChoiceObjectStore;
        default:
            return kChoiceNone;
    }
}

int scheduleChoice(const std::string& answer) {
    // Returns the digit's value, 1 to 3, which askSchedule switches on.
    return isDigitBetween(answer, '1', '3') ? answer[0] - '0' : kChoiceNone;
}

bool isValidWeekDay(const std::string& answer) {
    return isDigitBetween(answer, '0', '6');
}

bool isValidMonthDay(const std::string& answer) {
    // The isInteger test keeps out answers like "5th", which leadingNumber alone would read as 5.
    if (!isInteger(answer)) {
        return false;
    }
    long day = leadingNumber(answer);
    return day >= 1 && day <= kMaxMonthDay;
}

bool isFileFilter(const std::string& answer) {
    return !answer.empty() && answer[0] == '.';
}

std::string backupFolderPath(const std::string& answer) {
    // A slash is added only when missing: "/backup" becomes "/backup/", and "/backup/" is kept.
    if (!answer.empty() && answer.back() == '/') {
        return answer;
    }
    return answer + "/";
}

bool isUsableBackupPath(const std::string& folder) {
    return !folder.empty() && folder[0] == '/' && canStoreValue(folder);
}

std::string ftpPortValue(const std::string& answer) {
    if (answer.empty()) {
        return "21";
    }
    // A single digit gains a leading zero, so "8" becomes "08"; longer answers pass as typed.
    if (answer.size() == 1 && isInteger(answer)) {
        return "0" + answer;
    }
    return answer;
}

std::string s3RegionValue(const std::string& answer) {
    return answer.empty() ? DEFAULT_S3_REGION : answer;
}

bool isUsableS3Endpoint(const std::string& answer) {
    return isValidS3Endpoint(answer) && canStoreValue(answer);
}

bool isUsableS3Region(const std::string& answer) {
    // The region is checked after the default is filled in, so an empty answer is judged as the
    // default region.
    const std::string region = s3RegionValue(answer);
    return isValidS3Region(region) && canStoreValue(region);
}

bool isUsableS3Bucket(const std::string& answer) {
    return isValidS3Bucket(answer) && canStoreValue(answer);
}

bool isUsableS3Prefix(const std::string& answer) {
    // An empty prefix passes without the round trip, since the packet leaves it out.
    return answer.empty() || (isValidS3Prefix(answer) && canStoreValue(answer));
}
