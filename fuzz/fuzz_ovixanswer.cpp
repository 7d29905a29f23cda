// What the Ovix Server sends: the answer's framing over any split into
// receives, the trace's masking of secrets, the parse and every typed reader
// of serveranswers. The administrator's answer lines (AnswerReader, which
// reads a descriptor) are read from a memory file holding the same bytes.
//
// Input: the first byte chooses the size cap of the frame and the longest
// answer line; the rest is cut into receives at every byte 0xFF (which is
// dropped), so that the fuzzer chooses where the terminator straddles.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "XMLParser.h"
#include "answerreader.h"
#include "fuzzinput.h"
#include "ovixserver.h"
#include "serveranswers.h"
#include "sysutil.h"

namespace {

const std::string kTerminator = OVIX_TERMINATOR;

void checkFrame(const std::vector<std::string>& receives, std::size_t maxSize) {
    AnswerFrame frame(maxSize);
    std::string sent;
    AnswerFrame::State state = AnswerFrame::State::More;
    for (const std::string& piece : receives) {
        state = frame.add(piece.data(), piece.size());
        // What a sender would have had to send for that state.
        sent += piece;
        if (state != AnswerFrame::State::More) {
            break;
        }
        FUZZ_CHECK(sent.find(kTerminator) == std::string::npos);
        FUZZ_CHECK(sent.size() <= maxSize);
        FUZZ_CHECK(frame.answer() == sent);
    }
    if (state == AnswerFrame::State::Complete) {
        std::size_t end = sent.find(kTerminator);
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(frame.answer() == sent.substr(0, end));
    } else if (state == AnswerFrame::State::TooLarge) {
        FUZZ_CHECK(frame.answer().empty());
        FUZZ_CHECK(sent.find(kTerminator) == std::string::npos);
    }
}

bool namesPassword(const std::string& name) {
    std::string lower;
    for (char c : name) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower.find("password") != std::string::npos;
}

// The trace shows no password value: read back, every password entry of
// the masked answer holds the mask alone. (Entities are left out: the
// trace masks the text as it came, not as decoded.)
void checkMasking(const std::string& whole) {
    // The reader stops at the first NUL; the masking looks at it all.
    const std::string answer = whole.substr(0, whole.find('\0'));
    std::vector<std::string> pieces;
    std::vector<std::size_t> origins;
    std::string error;
    if (answer.find('&') != std::string::npos ||
        XMLParser(answer, pieces, error, &origins) != XML_PARSE_OK) {
        return;
    }
    const std::string masked = maskAnswerSecrets(answer);
    std::vector<std::string> maskedPieces;
    std::vector<std::size_t> maskedOrigins;
    FUZZ_CHECK(XMLParser(masked, maskedPieces, error, &maskedOrigins) == XML_PARSE_OK);
    for (const std::string& entry : wholeValues(maskedPieces, maskedOrigins)) {
        std::vector<std::string> pair = COvixGetCommand(entry);
        if (pair.size() == 2 && namesPassword(pair[0])) {
            FUZZ_CHECK(pair[1].find_first_not_of("*\r\n\t ") == std::string::npos);
        }
    }
}

void checkTypedReaders(const std::vector<std::string>& entries) {
    forEachEntry(entries, [](const std::string& name, const std::string&) {
        FUZZ_CHECK(name.find('=') == std::string::npos);
    });
    readServerRoles(entries);
    DatabaseAnswer databases = readDatabaseAnswer(entries);
    for (const DatabaseInstance& instance : databases.instances) {
        for (const std::string& entry : instance.databases) {
            DatabaseEntry split = splitDatabaseEntry(entry);
            FUZZ_CHECK(split.database.size() <= entry.size());
        }
    }
    readServerSettings(entries);
    readDNSServerInfo(entries);
    readMailDomains(entries);
    readServerUsers(entries);
    readWebSites(entries);
}

void checkAnswerLines(const std::string& bytes, std::size_t maxLength) {
    const fuzz::MemoryFile file(bytes);
    if (!file.valid()) {
        return;
    }
    AnswerReader reader(file.fd(), maxLength);
    std::string answer;
    // Every answer takes at least one byte, and the end is reported once.
    for (std::size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls <= bytes.size() + 1);
        AnswerReader::Result result = reader.next(answer);
        if (result == AnswerReader::Result::End) {
            break;
        }
        if (result == AnswerReader::Result::Answer) {
            FUZZ_CHECK(answer.size() <= maxLength);
            FUZZ_CHECK(answer.find('\n') == std::string::npos);
        } else {
            FUZZ_CHECK(answer.empty());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t maxSize = 16 + data[0] * 64u;
    const std::size_t maxLength = 1 + data[0] % 64u;
    std::vector<std::string> receives(1);
    std::string whole;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            receives.emplace_back();
        } else {
            receives.back() += static_cast<char>(data[i]);
            whole += static_cast<char>(data[i]);
        }
    }
    checkFrame(receives, maxSize);

    std::string answer = whole.substr(0, whole.find(kTerminator));
    checkMasking(answer);
    std::vector<std::string> pieces;
    std::vector<std::size_t> origins;
    std::string error;
    if (XMLParser(answer, pieces, error, &origins) == XML_PARSE_OK) {
        checkTypedReaders(wholeValues(pieces, origins));
    }
    checkAnswerLines(whole, maxLength);
    return 0;
}
