/*
 * Builds and inspects the text of qmail and vpopmail files as plain strings, without touching the
 * filesystem. Every lookup walks the content through anyLine, and namesBefore compares the field
 * ahead of a separator. The caller reads a file, tests it with one of the has-functions, and
 * writes back what withLineAdded or assignWithEntry returns.
 */
#include "qmailfiles.h"

#include <cstdio>

#include "backupset.h"

namespace {

// Calls visit with every line of content, without its line feed, until
// visit returns true; true when it did.
template <typename Visit>
bool anyLine(const std::string& content, Visit visit) {
    // Visits each line up to its line feed. A last line without a line feed is still visited, and
    // a trailing line feed adds no empty line: "a\nb" visits "a" and "b", "a\n" only "a", and
    // empty content nothing.
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        if (visit(content.substr(start, end - start))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// True when line holds name before its first occurrence of separator.
bool namesBefore(const std::string& line, const std::string& separator, std::size_t from,
                 const std::string& name) {
    // compare needs the whole field to equal name. For line "ab:x", name "a" does not match.
    std::size_t end = line.find(separator, from);
    return end != std::string::npos && line.compare(from, end - from, name) == 0;
}

}  // namespace

bool isMailDomainName(const std::string& name) {
    return isSafeSetFileName(name) && name.find(':') == std::string::npos;
}

bool isMailboxName(const std::string& name) {
    // name[0] relies on isSafeSetFileName having refused an empty name.
    return isSafeSetFileName(name) && name[0] != '.' && name != "vpasswd" && name != "vpasswd.cdb";
}

std::string qmailDefaultDelivery(const std::string& vpopmailHome) {
    return "| " + vpopmailHome + "/bin/vdelivermail '' bounce-no-mailbox";
}

bool holdsLine(const std::string& content, const std::string& line) {
    return anyLine(content, [&](const std::string& l) { return l == line; });
}

std::string withLineAdded(const std::string& content, const std::string& line) {
    std::string result = content;
    // Empty content gets no leading line feed. Adding "b" to "a" or to "a\n" gives "a\nb\n" both
    // times.
    if (!result.empty() && result.back() != '\n') {
        result += '\n';
    }
    return result + line + "\n";
}

std::string vpasswdLine(const std::string& domainFolder, const std::string& user,
                        const std::string& password) {
    return user + ":" + password + ":1:0:" + user + ":" + domainFolder + "/" + user + ":NOQUOTA\n";
}

bool vpasswdHasUser(const std::string& content, const std::string& user) {
    return anyLine(content, [&](const std::string& l) { return namesBefore(l, ":", 0, user); });
}

std::string assignEntry(const std::string& domain, uid_t uid, gid_t gid,
                        const std::string& domainFolder) {
    return "+" + domain + "-:" + domain + ":" + std::to_string(uid) + ":" + std::to_string(gid) +
           ":" + domainFolder + ":-::";
}

bool assignHasDomain(const std::string& content, const std::string& domain) {
    return anyLine(content, [&](const std::string& l) {
        // The name starts after the "+" at index 1, so "+a.b-:a.b:..." matches domain "a.b".
        return !l.empty() && l[0] == '+' && namesBefore(l, "-:", 1, domain);
    });
}

std::string assignWithEntry(const std::string& content, const std::string& entry) {
    std::string result;
    bool placed = false;
    std::string last;
    // The lambda always returns false, so every line is visited. Kept lines each get a line feed.
    anyLine(content, [&](const std::string& l) {
        if (l.empty()) {
            return false;
        }
        // Only the first "." line receives the entry; later ones are copied unchanged.
        if (!placed && l == ".") {
            result += entry + "\n";
            placed = true;
        }
        result += l + "\n";
        last = l;
        return false;
    });
    // Without a "." line the entry and a closing "." are appended, so empty content becomes
    // "entry\n.".
    if (!placed) {
        result += entry + "\n.\n";
        last = ".";
    }
    // The final line feed is dropped only when the last line is ".". "x\n.\n" with entry "e" gives
    // "x\ne\n.".
    if (last == ".") {
        result.pop_back();  // the closing line has no line end
    }
    return result;
}

std::string virtualDomainLine(const std::string& domain) {
    return domain + ":" + domain;
}

bool virtualDomainsHasDomain(const std::string& content, const std::string& domain) {
    return anyLine(content, [&](const std::string& l) { return namesBefore(l, ":", 0, domain); });
}
