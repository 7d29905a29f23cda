/*
 * Stores the last run's RunRecord as text and reads it back. formatRunRecord writes one escaped
 * "key=value" line per field through RecordWriter, always starting with the format line.
 * parseRunRecord demands that line first, unescapes each value and hands the rest to takeLine,
 * which fills known fields and passes over unknown keys. escapeRecordValue and unescapeRecordValue
 * are inverses for every byte string, so a name survives the round trip unchanged. readRunRecord
 * and writeRunRecord join these to the status file under an install folder.
 */
#include "runrecord.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "filetext.h"
#include "pendingfile.h"
#include "sysutil.h"

namespace {

// A record is small; anything larger is no record of ours.
constexpr std::size_t kMaxRecordBytes = 4 << 20;
constexpr mode_t kRecordMode = 0600;
constexpr mode_t kFolderMode = 0755;

// Lowercase only, matching the "%02x" that escapeRecordValue writes; an uppercase hex digit makes
// the escape invalid.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Digits only, with no sign. At most 18 digits keeps the value below 10^18, so the running total
// never overflows a long long. An empty value is refused, so "started=" is no record.
bool parseCount(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// Joined with a bare comma, the form splitRoles reads back.
std::string joinRoles(const std::vector<std::string>& roles) {
    std::string joined;
    for (const std::string& role : roles) {
        joined += (joined.empty() ? "" : ",") + role;
    }
    return joined;
}

// Empty pieces are dropped, so an empty value gives no roles and "dns,,web" gives dns and web.
std::vector<std::string> splitRoles(const std::string& text) {
    std::vector<std::string> roles;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        if (comma > start) {
            roles.push_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return roles;
}

// Builds the record's text. Every value passes through escapeRecordValue, so no value can add a
// line end or break the key=value form.
class RecordWriter {
public:
    void add(const char* key, const std::string& value) {
        text_ += key;
        text_ += '=';
        text_ += escapeRecordValue(value);
        text_ += '\n';
    }
    void add(const char* key, long long value) { add(key, std::to_string(value)); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Takes one "key=value" line into record; false when a known key has a
// value it cannot hold.
bool takeLine(const std::string& key, const std::string& value, RunRecord& record) {
    long long number = 0;
    // Casts the parsed number to the field's own type (time_t, size_t or long long), so one lambda
    // serves every counted field.
    const auto count = [&](auto& field) {
        if (!parseCount(value, number)) {
            return false;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(number);
        return true;
    };
    if (key == "started") {
        return count(record.started);
    }
    if (key == "ended") {
        return count(record.ended);
    }
    if (key == "target") {
        record.target = value;
    } else if (key == "schedule") {
        record.schedule = value;
    } else if (key == "result") {
        // An unknown result word makes the whole record unreadable instead of leaving the default
        // Failure.
        return parseRunResult(value, record.result);
    } else if (key == "failed_roles") {
        record.failedRoles = splitRoles(value);
    } else if (key == "failure") {
        // Failure and warning lines accumulate in file order; every other key replaces what an
        // earlier line set.
        record.failures.push_back(value);
    } else if (key == "failures_left_out") {
        return count(record.failuresLeftOut);
    } else if (key == "warning") {
        record.warnings.push_back(value);
    } else if (key == "warnings_left_out") {
        return count(record.warningsLeftOut);
    } else if (key == "set") {
        record.set = value;
    } else if (key == "set_size") {
        return count(record.setSize);
    } else if (key == "newest_complete_set") {
        record.newestCompleteSet = value;
    } else if (key == "newest_complete_time") {
        return count(record.newestCompleteTime);
    } else if (key == "last_success") {
        return count(record.lastSuccess);
    } else if (key == "mail") {
        record.mail = value;
    }
    // Unknown keys, a repeated "format" line included, are passed over.
    return true;
}

}  // namespace

// Failure, and any value outside the three, reads as "failure".
const char* runResultWord(RunResult result) {
    switch (result) {
        case RunResult::Success:
            return "success";
        case RunResult::Warnings:
            return "warnings";
        case RunResult::Failure:
            break;
    }
    return "failure";
}

bool parseRunResult(const std::string& word, RunResult& result) {
    // Compares against the same words runResultWord writes, so the two stay inverse. Matching is
    // exact, case included.
    for (RunResult candidate : {RunResult::Success, RunResult::Warnings, RunResult::Failure}) {
        if (word == runResultWord(candidate)) {
            result = candidate;
            return true;
        }
    }
    return false;
}

const char* runResultText(RunResult result) {
    switch (result) {
        case RunResult::Success:
            return "succeeded";
        case RunResult::Warnings:
            return "succeeded with warnings";
        case RunResult::Failure:
            break;
    }
    return "failed";
}

std::string failedRolesText(const std::vector<std::string>& roles) {
    std::string text;
    for (const std::string& role : roles) {
        text += (text.empty() ? "" : ", ") + role;
    }
    return text.empty() ? "none" : text;
}

// Bytes 0x80 and above are copied as they are. Only bytes below 0x20 and 0x7f get the hex form, so
// 0x1b becomes "\x1b".
std::string escapeRecordValue(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (unsigned char c : value) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Five bytes: the backslash, the x, two hex digits and the terminating NUL.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    text += hex;
                } else {
                    text += static_cast<char>(c);
                }
        }
    }
    return text;
}

bool unescapeRecordValue(const std::string& text, std::string& value) {
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            // A raw control byte never comes out of escapeRecordValue, so it marks the text as no
            // record.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return false;
            }
            value += c;
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'x': {
                // Two hex digits must follow the x. For "\x1" at the end, i + 2 equals the size
                // and the value is refused.
                if (i + 2 >= text.size()) {
                    return false;
                }
                const int high = hexDigit(text[i + 1]);
                const int low = hexDigit(text[i + 2]);
                if (high < 0 || low < 0) {
                    return false;
                }
                value += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// The format line goes first because parseRunRecord refuses a record whose first line is anything
// else. The left-out counts are written only when above zero; a missing line parses back as the
// default 0.
std::string formatRunRecord(const RunRecord& record) {
    RecordWriter out;
    out.add("format", kRunRecordFormat);
    out.add("started", static_cast<long long>(record.started));
    out.add("ended", static_cast<long long>(record.ended));
    out.add("target", record.target);
    out.add("schedule", record.schedule);
    out.add("result", runResultWord(record.result));
    out.add("failed_roles", joinRoles(record.failedRoles));
    for (const std::string& line : record.failures) {
        out.add("failure", line);
    }
    if (record.failuresLeftOut > 0) {
        out.add("failures_left_out", static_cast<long long>(record.failuresLeftOut));
    }
    for (const std::string& line : record.warnings) {
        out.add("warning", line);
    }
    if (record.warningsLeftOut > 0) {
        out.add("warnings_left_out", static_cast<long long>(record.warningsLeftOut));
    }
    out.add("set", record.set);
    out.add("set_size", record.setSize);
    out.add("newest_complete_set", record.newestCompleteSet);
    out.add("newest_complete_time", static_cast<long long>(record.newestCompleteTime));
    out.add("last_success", static_cast<long long>(record.lastSuccess));
    out.add("mail", record.mail);
    return out.text();
}

// Starts from a default RunRecord, so any field without a line keeps its default. Each line is
// split at its first '=', so a value may itself hold '='. For example,
// "format=1\nresult=warnings\n" gives result Warnings and leaves every other field at its default.
bool parseRunRecord(const std::string& text, RunRecord& record) {
    record = RunRecord();
    bool formatSeen = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;  // a record always ends with a line end
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        std::string value;
        if (equals == std::string::npos || !unescapeRecordValue(line.substr(equals + 1), value)) {
            return false;
        }
        const std::string key = line.substr(0, equals);
        if (!formatSeen) {
            if (key != "format" || value != std::to_string(kRunRecordFormat)) {
                return false;
            }
            formatSeen = true;
        } else if (!takeLine(key, value, record)) {
            return false;
        }
    }
    // Empty text has no format line and is refused.
    return formatSeen;
}

std::string runStatusPath(const std::string& insFolder) {
    return insFolder + RUN_STATUS_FILE;
}

// Read errors pass through unchanged. The size check runs before parsing, so an oversized file is
// never parsed; both an oversized file and a malformed one give EINVAL.
int readRunRecord(const std::string& insFolder, RunRecord& record) {
    std::string text;
    struct stat info;
    const int error = readWholeFile(runStatusPath(insFolder), text, &info);
    if (error != 0) {
        return error;
    }
    return text.size() <= kMaxRecordBytes && parseRunRecord(text, record) ? 0 : EINVAL;
}

int writeRunRecord(const std::string& insFolder, const RunRecord& record) {
    makeDirectories(insFolder + RUN_STATUS_FOLDER, kFolderMode);
    PendingFile file;
    if (!file.open(runStatusPath(insFolder), kRecordMode) ||
        !file.commit(formatRunRecord(record))) {
        // When the PendingFile failed without an errno value, EIO is returned, so a failure is
        // never reported as 0.
        return file.error() != 0 ? file.error() : EIO;
    }
    return 0;
}
