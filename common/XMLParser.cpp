/*
 * Flattens an XML command with expat into "name=value" entries. Two callbacks share one
 * ParseState: start builds the pending name in Node, and chardata turns each run of text into an
 * entry, named by Node or extending the last entry. XMLParser runs the whole document in one call
 * and hands over entries and origins only on success.
 */
#include "XMLParser.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "extractToken.h"

namespace {

struct ParseState {
    XML_Parser parser = nullptr;
    std::vector<std::string> vec;
    std::vector<std::size_t> origins;  // the value each entry belongs to
    // The number of values started so far. The next new value takes it as its origin, while a
    // continuation reuses the origin of the last entry.
    std::size_t values = 0;
    std::string Node;       // entry name gathered from start tags, not yet used
    std::size_t bytes = 0;  // text held by vec
    bool tooLarge = false;
};

// Each further line of a value repeats the whole value so far, so a peer
// could make the entries grow with the square of its answer: they are held
// to a fixed total instead.
constexpr std::size_t kMaxEntryBytes = 64 * 1024 * 1024;

void addEntry(ParseState& state, std::string entry, std::size_t origin) {
    if (state.tooLarge) {
        return;
    }
    // The entry that would cross the cap is dropped. The stopped parser makes XML_Parse fail, and
    // because tooLarge is set, that failure is reported as "document too large".
    if (state.bytes + entry.size() > kMaxEntryBytes) {
        state.tooLarge = true;
        XML_StopParser(state.parser, XML_FALSE);
        return;
    }
    state.bytes += entry.size();
    state.vec.push_back(std::move(entry));
    state.origins.push_back(origin);
}

void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** atts) {
    ParseState& state = *static_cast<ParseState*>(userData);
    std::string element(name);
    if (equalsIgnoreCase(element, "command")) {
        return;
    }
    if (equalsIgnoreCase(element, "action")) {
        state.Node += element;
    }
    // Both halves of a pair are checked, so a name left without a value is never read past.
    for (int i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2) {
        state.Node += atts[i + 1];
    }
}

void XMLCALL chardata(void* userData, const XML_Char* text, int length) {
    // Line ends between elements arrive as one-byte runs and are dropped here.
    if (length < 2) {
        return;
    }
    ParseState& state = *static_cast<ParseState*>(userData);
    std::string value(text, static_cast<std::size_t>(length));
    // With the pending name "x", runs "ab" then "cd" give "x=ab" with origin 0. The name is then
    // cleared, so "cd" gives "x=ab\rcd", also with origin 0.
    if (!state.Node.empty()) {
        addEntry(state, state.Node + "=" + value, state.values++);
    } else if (!state.vec.empty()) {
        addEntry(state, state.vec.back() + "\r" + value, state.origins.back());
    } else {
        // Text before any name gives an entry with an empty name.
        addEntry(state, "=" + value, state.values++);
    }
    state.Node.clear();
}

// Deleter, so the parser is freed on every return below.
struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

int XMLParser(const std::string& document, std::vector<std::string>& entries, std::string& error,
              std::vector<std::size_t>* origins) {
    // Outputs are cleared first, so on failure they stay empty: the gathered entries die with
    // state.
    entries.clear();
    if (origins != nullptr) {
        origins->clear();
    }
    error.clear();
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        error = "Couldn't allocate memory for parser\n";
        return XML_PARSE_NO_MEMORY;
    }
    ParseState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetStartElementHandler(parser.get(), start);
    XML_SetCharacterDataHandler(parser.get(), chardata);

    // The document ends at its first NUL, as a C string would.
    std::size_t length = std::strlen(document.c_str());
    // XML_Parse takes an int length, so longer text cannot be passed.
    if (length > static_cast<std::size_t>(INT_MAX)) {
        error = "Parse error at line 0:\ndocument too large\n";
        return XML_PARSE_MALFORMED;
    }
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(length), 1) == XML_STATUS_ERROR) {
        error = "Parse error at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                ":\n" +
                (state.tooLarge ? "document too large"
                                : XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                "\n";
        return XML_PARSE_MALFORMED;
    }
    entries = std::move(state.vec);
    if (origins != nullptr) {
        *origins = std::move(state.origins);
    }
    return XML_PARSE_OK;
}

std::vector<std::string> wholeValues(const std::vector<std::string>& entries,
                                     const std::vector<std::size_t>& origins) {
    std::vector<std::string> whole;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry is kept only when the next one starts another value, and entries past the end
        // of origins count as whole. Origins {0,0,1} keep the second and third entries.
        bool continued =
            i + 1 < entries.size() && i + 1 < origins.size() && origins[i + 1] == origins[i];
        if (!continued) {
            whole.push_back(entries[i]);
        }
    }
    return whole;
}

std::vector<std::string> COvixGetCommand(const std::string& Command) {
    // Splits at the first "=" only: "a=b=c" gives {"a", "b=c"}, and "=v" gives an empty name.
    std::size_t eq = Command.find('=');
    if (eq == std::string::npos) {
        return {};
    }
    return {Command.substr(0, eq), Command.substr(eq + 1)};
}
