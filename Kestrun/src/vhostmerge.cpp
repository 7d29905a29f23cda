#include "vhostmerge.h"

#include <cctype>
#include <optional>

#include "apacheconf.h"
#include "extractToken.h"
#include "filetext.h"

namespace {

bool containsIgnoreCase(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& candidate : names) {
        if (equalsIgnoreCase(candidate, name)) {
            return true;
        }
    }
    return false;
}

// Characters that continue a file name: /home/www does not end inside
// /home/www2 or /home/www.old.
bool continuesName(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == '~';
}

// A word that begins at text[at] and starts a program: "|", "prg:" or
// "exec:", letter case ignored.
bool programAt(const std::string& text, std::size_t at) {
    if (text[at] == '|') {
        return true;
    }
    for (const std::string prefix : {"prg:", "exec:"}) {
        if (equalsIgnoreCase(text.substr(at, prefix.size()), prefix)) {
            return true;
        }
    }
    return false;
}

// Characters after which Apache may begin a word: white space, the quotes
// around a word and the backslash before a quote.
bool opensWord(char c) {
    return isApacheSpace(c) || c == '"' || c == '\'' || c == '\\';
}

// The length of the variable reference that begins at text[at]: "${NAME}"
// (Define and the environment), "$NAME" and "$1" (macro parameters); 0 when
// none begins there.
std::size_t referenceLength(const std::string& text, std::size_t at) {
    if (text[at] != '$' || at + 1 == text.size()) {
        return 0;
    }
    if (text[at + 1] == '{') {
        const std::size_t close = text.find('}', at + 2);
        return close == std::string::npos ? 0 : close - at + 1;
    }
    std::size_t end = at + 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        ++end;
    }
    return end > at + 1 ? end - at : 0;
}

// Why a carried section must not hold directive; none when it may.
std::optional<LeftOutReason> leftOutReason(const std::string& directive) {
    if (startsProgram(directive)) {
        return LeftOutReason::StartsProgram;
    }
    if (readsFile(directive)) {
        return LeftOutReason::ReadsFile;
    }
    return std::nullopt;
}

}  // namespace

std::string servedName(const std::string& serverNameLine) {
    std::string argument = directiveArgument(serverNameLine);
    std::size_t end = argument.find_first_of(" \t");
    std::string name = argument.substr(0, end);
    // A name with a port; an IPv6 address in brackets keeps its own colons.
    std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find(']', colon) == std::string::npos) {
        name.erase(colon);
    }
    return name;
}

std::vector<std::string> unservedDomains(const std::vector<std::string>& domains,
                                         const std::vector<std::string>& liveLines) {
    std::vector<std::string> served;
    bool inVirtualHost = false;
    for (const std::string& line : liveLines) {
        if (isDirective(line, "<VirtualHost")) {
            inVirtualHost = true;
        } else if (isDirective(line, "</VirtualHost")) {
            inVirtualHost = false;
        } else if (inVirtualHost && isDirective(line, "ServerName")) {
            served.push_back(servedName(line));
        }
    }
    std::vector<std::string> left;
    for (const std::string& domain : domains) {
        if (!containsIgnoreCase(served, domain)) {
            left.push_back(domain);
        }
    }
    return left;
}

std::string rewritePath(const std::string& line, const std::string& oldPath,
                        const std::string& newPath) {
    const std::string from = withoutTrailingSlashes(oldPath);
    if (from.empty() || from == "/") {
        return line;
    }
    const std::string to = withoutTrailingSlashes(newPath);
    std::string result;
    std::size_t done = 0;
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) {
        const std::size_t end = at + from.size();
        if (end < line.size() && continuesName(line[end])) {
            at = end;
            continue;
        }
        result.append(line, done, at - done);
        result += to;
        done = end;
        at = end;
    }
    return result + line.substr(done);
}

std::vector<std::string> nameVirtualHostLines(const std::vector<std::string>& addresses,
                                              const std::vector<std::string>& liveLines) {
    std::vector<std::string> lines;
    for (const std::string& address : addresses) {
        const std::string line = address.find(':') != std::string::npos
                                     ? "NameVirtualHost [" + address + "]:80"
                                     : "NameVirtualHost " + address + ":80";
        bool present = false;
        for (const std::string& live : liveLines) {
            present = present || (isDirective(live, "NameVirtualHost") &&
                                  directiveArgument(live) == directiveArgument(line));
        }
        for (const std::string& added : lines) {
            present = present || added == line;
        }
        if (!present) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool startsProgram(const std::string& directive) {
    if (isComment(directive)) {
        return false;
    }
    // Filters that run a command, code run inside the server as it starts
    // (mod_perl), and macros, whose bodies take arguments in forms no rule
    // here can see ("%p|x" once "%p" is given).
    const std::string name = directiveName(directive);
    if (equalsIgnoreCase(name, "ExtFilterDefine") || startsWithIgnoreCase(name, "Perl") ||
        startsWithIgnoreCase(name, "<Perl") || startsWithIgnoreCase(name, "<Macro") ||
        startsWithIgnoreCase(name, "</Macro")) {
        return true;
    }
    bool wordStart = true;
    for (std::size_t i = 0; i < directive.size();) {
        if (wordStart && programAt(directive, i)) {
            return true;
        }
        // A variable's value may end a word, or be empty.
        const std::size_t reference = referenceLength(directive, i);
        wordStart = reference > 0 || opensWord(directive[i]);
        i += reference > 0 ? reference : 1;
    }
    return false;
}

bool readsFile(const std::string& directive) {
    if (isComment(directive)) {
        return false;
    }
    const std::string name = directiveName(directive);
    for (const char* reader : {"Include", "IncludeOptional", "LoadModule", "LoadFile"}) {
        if (equalsIgnoreCase(name, reader)) {
            return true;
        }
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (referenceLength(name, i) > 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> virtualHostsFor(const std::vector<std::string>& backupLines,
                                         const std::vector<std::string>& domains,
                                         const std::string& oldPath, const std::string& newPath,
                                         std::vector<LeftOutLine>* leftOut) {
    // Decided on the lines as they are written: a moved path must neither
    // end a directive nor join two.
    std::vector<std::string> lines;
    lines.reserve(backupLines.size());
    for (const std::string& line : backupLines) {
        lines.push_back(rewritePath(line, oldPath, newPath));
    }
    std::vector<std::string> merged;
    std::vector<std::string> section;
    std::vector<LeftOutLine> dropped;
    bool inSection = false;
    bool wanted = false;
    bool named = false;
    auto finish = [&] {
        if (wanted) {
            merged.insert(merged.end(), section.begin(), section.end());
            if (leftOut != nullptr) {
                leftOut->insert(leftOut->end(), dropped.begin(), dropped.end());
            }
        }
        section.clear();
        dropped.clear();
        inSection = wanted = named = false;
    };
    std::size_t last = 0;
    for (std::size_t first = 0; first < lines.size(); first = last + 1) {
        const std::string directive = readDirective(lines, first, last);
        if (isDirective(directive, "<VirtualHost")) {
            finish();
            inSection = true;
        }
        if (!inSection) {
            continue;
        }
        if (const std::optional<LeftOutReason> reason = leftOutReason(directive)) {
            for (std::size_t i = first; i <= last; ++i) {
                dropped.push_back({backupLines[i], *reason});
            }
            continue;
        }
        section.insert(section.end(), lines.begin() + static_cast<long>(first),
                       lines.begin() + static_cast<long>(last) + 1);
        if (!named && isDirective(directive, "ServerName")) {
            named = true;  // the first ServerName of a section names it
            wanted = containsIgnoreCase(domains, servedName(directive));
        } else if (isDirective(directive, "</VirtualHost")) {
            finish();
        }
    }
    finish();
    return merged;
}
