#include "vhostmerge.h"

#include <cctype>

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
    if (afterIndent(directive).rfind('#', 0) == 0) {
        return false;  // a comment
    }
    const std::string arguments = directiveArgument(directive);
    bool wordStart = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const char c = arguments[i];
        if (wordStart && c == '|') {
            return true;
        }
        // A quote opens a word as a blank does: "|/usr/bin/logger" is piped.
        wordStart = c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\';
    }
    std::string lower = arguments;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return isDirective(directive, "RewriteMap") && lower.find("prg:") != std::string::npos;
}

std::vector<std::string> virtualHostsFor(const std::vector<std::string>& backupLines,
                                         const std::vector<std::string>& domains,
                                         const std::string& oldPath, const std::string& newPath,
                                         std::vector<std::string>* leftOut) {
    std::vector<std::string> merged;
    std::vector<std::string> section;
    std::vector<std::string> dropped;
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
    for (std::size_t i = 0; i < backupLines.size(); ++i) {
        const std::string& line = backupLines[i];
        if (isDirective(line, "<VirtualHost")) {
            finish();
            inSection = true;
        }
        if (!inSection) {
            continue;
        }
        // A directive runs on over lines that end with a backslash.
        std::size_t last = i;
        std::string directive = line;
        while (last + 1 < backupLines.size() && !backupLines[last].empty() &&
               backupLines[last].back() == '\\') {
            directive.pop_back();
            directive += " " + backupLines[++last];
        }
        if (startsProgram(directive)) {
            dropped.insert(dropped.end(), backupLines.begin() + static_cast<long>(i),
                           backupLines.begin() + static_cast<long>(last) + 1);
            i = last;
            continue;
        }
        section.push_back(rewritePath(line, oldPath, newPath));
        if (!named && isDirective(line, "ServerName")) {
            named = true;  // the first ServerName of a section names it
            wanted = containsIgnoreCase(domains, servedName(line));
        } else if (isDirective(line, "</VirtualHost")) {
            finish();
        }
    }
    finish();
    return merged;
}
