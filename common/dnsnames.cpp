/*
 * Derives the names the DNS backup and the DNS restore share, and finds the name server's chroot
 * folder and zone folder. Address rules work on text alone: reverseZoneFullName adds a suffix to
 * reverseZoneName, which passes IPv4 to reverseIP and IPv6 to IPV6. GetChrootedDirPath reads its
 * settings files in a fixed order, and the first that names a folder decides. getZoneDir reads the
 * lines of the configuration file, or of the options file beside it, and hands them to
 * zoneDirInLines.
 */
#include "dnsnames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>

#include "IPV6.h"
#include "backupset.h"
#include "extractToken.h"
#include "ovixconfig.h"
#include "sysutil.h"

namespace {

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The lines of a file; reading stops at a line too long to be one of a
// configuration file (what came before it is kept).
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    LineReader reader(path);
    std::string line;
    // isOpen is checked on each round, so a file that cannot be opened gives no lines.
    while (reader.isOpen() && reader.next(line) == LineReader::Result::Line) {
        lines.push_back(line);
    }
    return lines;
}

bool isCommentLine(const std::string& line) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) {
        ++start;
    }
    // start is at most the line's size, so compare gets a valid position even for a line of
    // blanks.
    return line.compare(start, 2, "//") == 0 || line.compare(start, 1, "#") == 0;
}

}  // namespace

std::string reverseIP(const std::string& ip) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = ip.find('.', start);
        // Empty parts are kept, so "1..2.3" holds an empty part, which isDigits then refuses.
        parts.push_back(
            ip.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() != 4) {
        return std::string();
    }
    for (const std::string& part : parts) {
        // The length test comes before stoi, so stoi always gets at most three digits; "0256" is
        // refused for its length and "256" for its value.
        if (!isDigits(part) || part.size() > 3 || std::stoi(part) > 255) {
            return std::string();
        }
    }
    return parts[2] + "." + parts[1] + "." + parts[0];
}

std::string reverseZoneName(const std::string& address) {
    if (address.find(':') == std::string::npos) {
        return reverseIP(address);
    }
    // Only plain IPv6 text reaches the nibble builder: hexadecimal groups
    // and colons that the system itself reads as an address.
    struct in6_addr parsed;
    if (address.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos ||
        ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
        return std::string();
    }
    IPV6 ipv6;
    std::string confEntry;
    std::string ptrEntry;
    // Only confEntry, the zone name, is returned; ptrEntry is filled but not used here.
    ipv6.getPtrEntries(address, kIPv6ReverseZoneBits, confEntry, ptrEntry);
    return confEntry;
}

std::string reverseZoneFullName(const std::string& address) {
    const std::string name = reverseZoneName(address);
    if (name.empty()) {
        return name;
    }
    return name + (address.find(':') == std::string::npos ? ".in-addr.arpa" : ".ip6.arpa");
}

bool isSafeZoneName(const std::string& name) {
    // A zone file lies beside the set's other names: the same rule.
    return isSafeSetFileName(name);
}

std::string zoneFileName(const std::string& name) {
    return "db." + name;
}

std::string zoneHeader(const std::string& fullName) {
    return "zone \"" + fullName + "\" IN {";
}

std::string chrootInOptions(const std::string& options, bool& found) {
    // The first "-t" anywhere in the text counts, even inside a longer word.
    const std::size_t flag = options.find("-t");
    found = flag != std::string::npos;
    if (!found) {
        return std::string();
    }
    const std::size_t start = options.find('/', flag + 2);
    if (start == std::string::npos) {
        return std::string();
    }
    std::size_t end = start;
    // For "-u named -t /var/named/chroot" the folder runs from the "/" to the end of the text:
    // "/var/named/chroot".
    while (end < options.size() && !isBlank(options[end])) {
        ++end;
    }
    return options.substr(start, end - start);
}

ChrootSources::ChrootSources()
    : panelConfFile(OVIXCONFFILE),
      sysconfigFile(NAMED_SYSCONFIG_FILE),
      defaultFile(BIND9_DEFAULT_FILE) {}

std::string GetChrootedDirPath(const ChrootSources& sources) {
    std::string folder;
    if (getParamFromOvixConfFile(sources.panelConfFile, folder, "ChRootDir") == OVIXCONF_FOUND &&
        !folder.empty() && strcasecmp(folder.c_str(), CHROOT_NOT_INSTALLED) != 0) {
        return folder;
    }
    if (GetParameterFromFile(sources.sysconfigFile, "ROOTDIR", '=', "#", folder, true) ==
        PARAM_FOUND) {
        return folder;
    }
    for (const std::string& file : {sources.sysconfigFile, sources.defaultFile}) {
        std::string options;
        if (GetParameterFromFile(file, "OPTIONS", '=', "#", options, true) == PARAM_FOUND) {
            bool found = false;
            folder = chrootInOptions(options, found);
            // A "-t" without a "/" after it ends the search with an empty folder; only a value
            // without "-t" moves on to the next file.
            if (found) {
                return folder;
            }
        }
    }
    return std::string();
}

std::string zoneDirInLines(const std::vector<std::string>& lines, bool& found) {
    found = false;
    std::size_t i = 0;
    while (i < lines.size() && !startsWithIgnoreCase(lines[i], "options")) {
        ++i;
    }
    // With no options line, i equals the size and ++i passes it, so no line is read and found
    // stays false.
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (isCommentLine(line) || line.find("directory") == std::string::npos ||
            line.find('#') != std::string::npos) {
            continue;
        }
        found = true;
        const std::size_t open = line.find('"');
        const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        // A directory line without two quotes sets found but does not end the search; a later
        // directory line with quotes gives the folder.
        if (close != std::string::npos) {
            // For 'directory "/var/named";' the folder is "/var/named".
            return line.substr(open + 1, close - open - 1);
        }
    }
    return std::string();
}

std::string getZoneDir(const std::string& namedConfFile) {
    bool found = false;
    std::string folder = zoneDirInLines(fileLines(namedConfFile), found);
    if (found) {
        return folder;
    }
    const std::size_t slash = namedConfFile.rfind('/');
    // The options file is looked up in the configuration file's folder, or by its bare name when
    // the path holds no "/".
    const std::string options =
        (slash == std::string::npos ? std::string() : namedConfFile.substr(0, slash + 1)) +
        NAMED_OPTIONS_FILE;
    return zoneDirInLines(fileLines(options), found);
}
