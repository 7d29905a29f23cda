/*
 * Turns an endpoint URL into scheme, host, port and base path, builds percent-encoded keys,
 * canonical query strings and path-style object URLs, and reads the store's XML answers and
 * timestamps. parseS3Answer drives expat with three callbacks that share one Reader: onStart
 * pushes each element's local name onto a path and opens a new object or upload record, onText
 * gathers the element's text, and onEnd hands the name and text to Reader::end, which picks the
 * field by the enclosing element. Each parser fills a local copy and writes the caller's output
 * only on success, so a refused input leaves it as it was. xmlEscape and completeUploadBody build
 * the body that ends a multipart upload.
 */
#include "s3protocol.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The characters s3Encode leaves as they are, and, with '/', the only ones allowed in an
// endpoint's path; the value is taken as unsigned char so a byte above 127 never reaches isalnum
// as a negative number.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// True only for a non-empty run of decimal digits, so an empty port, size or date field is refused
// rather than read as 0.
bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

// Characters allowed in a host name or IPv4 address; unlike isUnreserved, '~' is not among them.
bool isHostChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

// Element names of interest, by where they are.
struct Reader {
    // Where finished fields go; onStart appends a new record to objects or uploads, and the fields
    // that close inside it fill that last record.
    S3Answer* answer;
    // Pushed by onStart and popped by onEnd, so when end() runs its back is the element being
    // closed.
    std::vector<std::string> path;  // open elements
    // Cleared at every start and end tag, so an element that holds children keeps only the text
    // after its last child.
    std::string text;               // the current element's text
    // Set by onText when one element's text would pass kMaxS3AnswerBytes; parseS3Answer then fails
    // even though expat accepted the XML.
    bool tooLarge = false;

    // Returns the element enclosing the one being closed, or an empty name at the top level; the
    // static empty string lets both cases return a reference.
    const std::string& parent() const {
        static const std::string none;
        return path.size() >= 2 ? path[path.size() - 2] : none;
    }

    // Routes a closed element by its enclosing element: in <Contents><Key>a</Key> the parent is
    // Contents and the last object's key becomes "a"; elements under none of the four named
    // parents, such as <IsTruncated> directly under the listing's root, go to topField.
    void end(const std::string& name) {
        const std::string& in = parent();
        if (in == "Contents") {
            contentsField(name);
        } else if (in == "Upload") {
            uploadField(name);
        } else if (in == "CommonPrefixes" && name == "Prefix") {
            answer->prefixes.push_back(text);
        } else if (in == "Error") {
            if (name == "Code") {
                answer->errorCode = text;
            } else if (name == "Message") {
                answer->errorMessage = text;
            }
        } else {
            topField(name);
        }
    }

    // Needs the record onStart opened for the enclosing Contents; without one the field is
    // dropped.
    void contentsField(const std::string& name) {
        if (answer->objects.empty()) {
            return;
        }
        S3Object& object = answer->objects.back();
        if (name == "Key") {
            object.key = text;
        } else if (name == "Size" && allDigits(text) && text.size() <= 18) {
            object.size = std::atoll(text.c_str());
        } else if (name == "LastModified") {
            // A malformed date leaves lastModified at 0, since parseS3Time writes its output only
            // on success.
            parseS3Time(text, object.lastModified);
        }
    }

    void uploadField(const std::string& name) {
        if (answer->uploads.empty()) {
            return;
        }
        S3Upload& upload = answer->uploads.back();
        if (name == "Key") {
            upload.key = text;
        } else if (name == "UploadId") {
            upload.uploadId = text;
        } else if (name == "Initiated") {
            parseS3Time(text, upload.initiated);
        }
    }

    // Fields of the answer itself; e.g. <IsTruncated>True</IsTruncated> reads as false, since only
    // the exact lower-case text counts.
    void topField(const std::string& name) {
        if (name == "IsTruncated") {
            answer->truncated = text == "true";
        } else if (name == "NextContinuationToken") {
            answer->nextContinuationToken = text;
        } else if (name == "UploadId") {
            answer->uploadId = text;
        } else if (name == "NextKeyMarker") {
            answer->nextKeyMarker = text;
        } else if (name == "NextUploadIdMarker") {
            answer->nextUploadIdMarker = text;
        }
    }
};

std::string localName(const char* name) {
    // Namespaced names come as "uri name" when expat splits them; plain
    // otherwise.
    std::string full = name;
    const std::size_t blank = full.rfind(' ');
    return blank == std::string::npos ? full : full.substr(blank + 1);
}

// Opening Contents or Upload appends an empty record at once, because its fields close before it
// does and must have a record to fill; the text is cleared so the new element starts empty.
void XMLCALL onStart(void* data, const char* name, const char** /*attributes*/) {
    auto* reader = static_cast<Reader*>(data);
    reader->path.push_back(localName(name));
    reader->text.clear();
    const std::string& element = reader->path.back();
    if (element == "Contents") {
        reader->answer->objects.emplace_back();
    } else if (element == "Upload") {
        reader->answer->uploads.emplace_back();
    }
}

void XMLCALL onEnd(void* data, const char* /*name*/) {
    auto* reader = static_cast<Reader*>(data);
    // Skips an end with no element on the path; the element is routed while still on the path,
    // because parent() counts it.
    if (reader->path.empty()) {
        return;
    }
    reader->end(reader->path.back());
    reader->path.pop_back();
    reader->text.clear();
}

// expat may hand one element's text over in several pieces, so they are appended; a piece that
// would take the text past kMaxS3AnswerBytes is dropped and sets tooLarge.
void XMLCALL onText(void* data, const char* text, int length) {
    auto* reader = static_cast<Reader*>(data);
    if (reader->text.size() + static_cast<std::size_t>(length) > kMaxS3AnswerBytes) {
        reader->tooLarge = true;
        return;
    }
    reader->text.append(text, static_cast<std::size_t>(length));
}

}  // namespace

bool parseS3Endpoint(const std::string& url, S3Endpoint& endpoint) {
    S3Endpoint parsed;
    std::string rest;
    if (url.compare(0, 8, "https://") == 0) {
        parsed.scheme = "https";
        rest = url.substr(8);
    } else if (url.compare(0, 7, "http://") == 0) {
        parsed.scheme = "http";
        rest = url.substr(7);
    } else {
        return false;
    }
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        parsed.path = rest.substr(slash);
        rest.erase(slash);
        while (!parsed.path.empty() && parsed.path.back() == '/') {
            parsed.path.pop_back();
        }
        // Only unreserved characters and '/' may appear, so s3Url can copy the path into the URL
        // without encoding it; a '?', '#' or '%' in it is refused.
        for (char c : parsed.path) {
            const auto u = static_cast<unsigned char>(c);
            if (!isUnreserved(u) && c != '/') {
                return false;
            }
        }
    }
    std::string port;
    // A bracketed IPv6 host keeps its brackets in host; at least two characters must lie between
    // them (close at index 3 or more), all hex digits, ':' or '.', and only ":port" may follow.
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close < 3) {
            return false;
        }
        parsed.host = rest.substr(0, close + 1);
        for (char c : parsed.host.substr(1, close - 1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return false;
            }
        }
        rest.erase(0, close + 1);
        if (!rest.empty() && rest[0] != ':') {
            return false;
        }
        port = rest.empty() ? "" : rest.substr(1);
    } else {
        // Without brackets the first ':' splits host from port, so a second ':' lands in the port
        // and fails its digit check; the host must be 1 to 253 host characters.
        const std::size_t colon = rest.find(':');
        parsed.host = rest.substr(0, colon);
        port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (parsed.host.empty() || parsed.host.size() > 253 ||
            !std::all_of(parsed.host.begin(), parsed.host.end(), isHostChar)) {
            return false;
        }
    }
    if (!port.empty() || rest.find(':') != std::string::npos) {
        if (!allDigits(port) || port.size() > 5) {
            return false;
        }
        parsed.port = std::atoi(port.c_str());
        if (parsed.port < 1 || parsed.port > 65535) {
            return false;
        }
    }
    endpoint = parsed;
    return true;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes; a space, byte 0x20,
// becomes "%20", its high nibble 2 and low nibble 0 indexing kHex.
std::string s3Encode(const std::string& text, bool keepSlash) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (isUnreserved(u) || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Takes params by value so it can encode them in place; encoding comes before sorting, so the
// order follows encoded bytes, and pairs sort by key then value:
// {("prefix","a/"),("list-type","2")} gives "list-type=2&prefix=a%2F".
std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
    for (auto& param : params) {
        param.first = s3Encode(param.first, false);
        param.second = s3Encode(param.second, false);
    }
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& param : params) {
        // '&' goes only between pairs; an empty list gives an empty string.
        if (!out.empty()) {
            out += '&';
        }
        out += param.first + "=" + param.second;
    }
    return out;
}

// Builds base path, encoded bucket, then the key with its slashes kept; path "/base", bucket "b"
// and key "x y/z" end in "/base/b/x%20y/z". An empty key leaves the URL ending in '/', and port 0
// writes no port.
std::string s3Url(const S3Endpoint& endpoint, const std::string& bucket, const std::string& key,
                  const std::string& query) {
    std::string url = endpoint.scheme + "://" + endpoint.host;
    if (endpoint.port != 0) {
        url += ":" + std::to_string(endpoint.port);
    }
    url += endpoint.path + "/" + s3Encode(bucket, false) + "/" + s3Encode(key, true);
    if (!query.empty()) {
        // query is appended as given, so it must already be encoded as canonicalQuery produces it.
        url += "?" + query;
    }
    return url;
}

// Checks the fixed separator positions, reads the six numbers by offset and width, and allows only
// an optional '.' and digits between the seconds and the final Z; the fraction is checked, then
// dropped.
bool parseS3Time(const std::string& text, time_t& when) {
    // YYYY-MM-DDTHH:MM:SS[.fff]Z
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z') {
        return false;
    }
    const int offsets[] = {0, 5, 8, 11, 14, 17};
    const int widths[] = {4, 2, 2, 2, 2, 2};
    int values[6];
    for (int i = 0; i < 6; ++i) {
        const std::string part = text.substr(offsets[i], widths[i]);
        if (!allDigits(part)) {
            return false;
        }
        values[i] = std::atoi(part.c_str());
    }
    // rest lies between the seconds, which end at index 18, and the final Z: empty for the
    // 20-character form, otherwise '.' and at least one digit, so a lone '.' is refused.
    const std::string rest = text.substr(19, text.size() - 20);
    if (!rest.empty() && (rest[0] != '.' || !allDigits(rest.substr(1)))) {
        return false;
    }
    // Each field is checked against its own range only; seconds may be 60.
    if (values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31 || values[3] > 23 ||
        values[4] > 59 || values[5] > 60) {
        return false;
    }
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    struct tm t = {};
    t.tm_year = values[0] - 1900;
    t.tm_mon = values[1] - 1;
    t.tm_mday = values[2];
    t.tm_hour = values[3];
    t.tm_min = values[4];
    t.tm_sec = values[5];
    when = ::timegm(&t);
    return true;
}

// Parses the whole text in one call, with the final flag set. The answer is taken only when it is
// at most kMaxS3AnswerBytes, expat finds it well formed and no element's text overflowed; the size
// test comes first, so the int cast only ever sees sizes up to that limit.
bool parseS3Answer(const std::string& xml, S3Answer& answer) {
    S3Answer parsed;
    // The reader writes into the local parsed, so a failed parse never reaches answer.
    Reader reader{&parsed, {}, {}, false};
    XML_Parser parser = ::XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return false;
    }
    ::XML_SetUserData(parser, &reader);
    ::XML_SetElementHandler(parser, onStart, onEnd);
    ::XML_SetCharacterDataHandler(parser, onText);
    const bool ok = xml.size() <= kMaxS3AnswerBytes &&
                    ::XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) ==
                        XML_STATUS_OK &&
                    !reader.tooLarge;
    ::XML_ParserFree(parser);
    if (ok) {
        answer = std::move(parsed);
    }
    return ok;
}

// Replaces the five XML special characters with their entities; every other byte passes unchanged.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Parts are numbered by position from 1, so etags[0] is part 1; an empty list gives the bare
// wrapper element.
std::string completeUploadBody(const std::vector<std::string>& etags) {
    std::string body = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i) {
        body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
                xmlEscape(etags[i]) + "</ETag></Part>";
    }
    return body + "</CompleteMultipartUpload>";
}
