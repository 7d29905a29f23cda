// The XML command reader on any document: the Ovix Server's answers and the
// backup configuration line both reach it unchecked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "XMLParser.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document = fuzz::text(data, size);
    std::vector<std::string> entries;
    std::vector<std::size_t> origins;
    std::string error;
    int result = XMLParser(document, entries, error, &origins);
    FUZZ_CHECK(result == XML_PARSE_OK || result == XML_PARSE_MALFORMED ||
               result == XML_PARSE_NO_MEMORY);
    if (result != XML_PARSE_OK) {
        FUZZ_CHECK(entries.empty());
        FUZZ_CHECK(!error.empty() && error.back() == '\n');
        return 0;
    }
    FUZZ_CHECK(origins.size() == entries.size());
    for (std::size_t i = 1; i < origins.size(); ++i) {
        FUZZ_CHECK(origins[i] >= origins[i - 1]);
    }

    // The same document read without origins gives the same entries.
    std::vector<std::string> again;
    std::string againError;
    FUZZ_CHECK(XMLParser(document, again, againError) == XML_PARSE_OK);
    FUZZ_CHECK(again == entries);

    std::vector<std::string> whole = wholeValues(entries, origins);
    FUZZ_CHECK(whole.size() <= entries.size());
    for (const std::string& entry : whole) {
        std::vector<std::string> pair = COvixGetCommand(entry);
        if (entry.find('=') == std::string::npos) {
            FUZZ_CHECK(pair.empty());
        } else {
            FUZZ_CHECK(pair.size() == 2);
            FUZZ_CHECK(pair[0] + "=" + pair[1] == entry);
        }
    }
    return 0;
}
