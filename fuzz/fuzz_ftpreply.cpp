// What an FTP server sends: the control connection's replies taken one
// after another from the bytes, the passive-mode, SIZE and MDTM answers,
// the FEAT list, MLSD lines and LIST listings (with the backup set names
// the remote purge reads from them).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "extractToken.h"
#include "ftplisting.h"
#include "ftpreply.h"
#include "fuzzinput.h"
#include "retention.h"

namespace {

// Walks the bytes reply by reply, each scan reading the unconsumed suffix. It stops at the first
// scan that is not Complete, so a trailing partial reply ends the loop.
void checkReplies(const std::string& bytes) {
    std::size_t at = 0;
    for (;;) {
        FtpReply reply;
        std::size_t consumed = 0;
        std::string rest = bytes.substr(at);
        ReplyScan scan = scanReply(rest, reply, consumed);
        if (scan != ReplyScan::Complete) {
            break;
        }
        // A positive count guarantees each pass advances at, so the loop cannot spin.
        FUZZ_CHECK(consumed > 0 && consumed <= rest.size());
        FUZZ_CHECK(reply.code >= 100 && reply.code <= 999);
        FUZZ_CHECK(reply.text.size() >= 2 &&
                   reply.text.compare(reply.text.size() - 2, 2, "\r\n") == 0);
        replyValue(reply.text);
        long long fileSize = 0;
        if (parseSizeReply(reply.text, fileSize)) {
            FUZZ_CHECK(fileSize >= 0);
        }
        std::string host;
        int port = 0;
        if (parsePasvReply(reply.text, host, port)) {
            FUZZ_CHECK(port >= 0 && port <= 65535);
            FUZZ_CHECK(!host.empty() && host.size() <= 15);
        }
        if (parseEpsvReply(reply.text, port)) {
            FUZZ_CHECK(port >= 0 && port <= 65535);
        }
        time_t when = 0;
        parseFtpTime(replyValue(reply.text), when);
        featOffersMlsd(reply.text);
        at += consumed;
    }
}

void checkListings(const std::string& bytes) {
    std::vector<std::string> lines = fuzz::lines(bytes);
    for (const std::string& line : lines) {
        MlsdEntry entry;
        if (parseMlsdLine(line, entry)) {
            FUZZ_CHECK(isPlainEntryName(entry.name));
            FUZZ_CHECK(entry.size >= -1);
        }
        RemoteEntry listed;
        // A fixed now, the same as in the purge below, keeps results independent of the clock.
        if (parseListLine(line, 1780000000, listed)) {
            FUZZ_CHECK(isPlainEntryName(listed.name));
            FUZZ_CHECK(listed.size >= 0 && listed.timeSpan >= 0);
        }
    }
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<std::string> links;
    separateDirAndFiles(lines, dirs, files, links);
    // Each line lands in at most one of the three lists.
    FUZZ_CHECK(dirs.size() + files.size() + links.size() <= lines.size());

    std::vector<std::string> names = listedFileNames(bytes);
    const time_t now = 1780000000;
    for (const std::string& name : names) {
        FUZZ_CHECK(isPlainEntryName(name));
        int day = 0;
        int month = 0;
        int year = 0;
        if (parseBackupSetName(name, day, month, year)) {
            FUZZ_CHECK(day >= 1 && day <= 31 && month >= 1 && month <= 12);
        }
        long age = 0;
        backupSetAge(name, now, age);
    }
    // Keeps seven days of sets; the plan never has more steps than names listed.
    std::vector<PurgeStep> steps = planPurge(names, now, 7 * kSecondsPerDay, true);
    FUZZ_CHECK(steps.size() <= names.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    checkReplies(bytes);
    checkListings(bytes);
    time_t when = 0;
    // The whole input is also tried as a time value.
    parseFtpTime(bytes, when);
    return 0;
}
