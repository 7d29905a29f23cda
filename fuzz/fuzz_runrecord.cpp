// The run's record and the mail made from it. The record is read back by
// the status command and the daemon's watch; the mail carries lines whose
// names came from the Ovix Server, a set or a user's files.
//
// Input: the bytes, read as a record, and taken as the failure lines, the
// set name and the host name of a mail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "notice.h"
#include "runrecord.h"

namespace {

void checkRecord(const std::string& text) {
    std::string value;
    FUZZ_CHECK(unescapeRecordValue(escapeRecordValue(text), value) && value == text);
    RunRecord record;
    if (!parseRunRecord(text, record)) {
        return;
    }
    // What is read writes back as a record that reads the same.
    RunRecord again;
    FUZZ_CHECK(parseRunRecord(formatRunRecord(record), again));
    FUZZ_CHECK(formatRunRecord(again) == formatRunRecord(record));
}

void checkMail(const std::vector<std::string>& lines, const std::string& bytes) {
    RunRecord record;
    record.failures = lines;
    // A host name has at most 64 bytes, a set name is the daemon's own.
    record.set = bytes.substr(0, 64);
    MailFrame frame;
    frame.to = "root";
    frame.host = bytes.substr(0, 64);
    frame.logPath = "/usr/local/ovix/log/ovixbackup.log";
    const std::string message = composeRunMail(record, frame);
    // The headers are ours alone: whatever the names hold, they add none.
    const std::size_t blank = message.find("\n\n");
    FUZZ_CHECK(blank != std::string::npos);
    std::size_t headers = 0;
    for (std::size_t at = 0; at <= blank; ++at) {
        headers += message[at] == '\n';
    }
    FUZZ_CHECK(headers == 6);
    // Every line is one that mail can carry.
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find('\n', start);
        FUZZ_CHECK(end != std::string::npos && end - start <= 998);
        for (std::size_t at = start; at < end; ++at) {
            FUZZ_CHECK(message[at] != '\r' && message[at] != '\0');
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    checkRecord(bytes);
    checkMail(fuzz::lines(bytes), bytes);
    return 0;
}
