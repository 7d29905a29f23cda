/*
 * Handles the text of linuxconf files and account lines for the mail restore. linuxconfDomains and
 * mergeLinuxconf share one entry rule: entryDomain applies only after the first [vdomain] line.
 * The merge places the set's chosen entries directly after the live file's section line.
 * rewriteAccountLine swaps the group id and yields the home field, which isMailHomeOf can check
 * against a domain's spool folder.
 */
#include "mailtext.h"

#include <algorithm>

#include "extractToken.h"
#include "mailaccounts.h"

namespace {

const char* const kVDomainSection = "[vdomain]";
const char* const kSpoolRoot = MAIL_SPOOL_FOLDER "/";
// An entry of a virtual domain: its index line and the lines that follow it.
constexpr int kEntryFollowingLines = 3;

bool isSectionLine(const std::string& line) {
    return startsWithIgnoreCase(line, kVDomainSection);
}

// The domain an entry line names, or false when the line names none.
bool entryDomain(const std::string& line, std::string& domain) {
    // Any line holding "index" anywhere counts, and the domain is all text after the first blank:
    // "key.index site.test" gives "site.test", and "a index b c" gives "index b c".
    const std::size_t blank = line.find(' ');
    if (line.find("index") == std::string::npos || blank == std::string::npos) {
        return false;
    }
    domain = line.substr(blank + 1);
    return true;
}

}  // namespace

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are dropped and a final line without a line feed is kept: "a\n\nb" gives "a" and
    // "b"; a carriage return stays in its line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> linuxconfDomains(const std::vector<std::string>& lines,
                                          bool& sectionSeen) {
    std::vector<std::string> domains;
    sectionSeen = false;
    for (const std::string& line : lines) {
        std::string domain;
        // Lines before the first section line are ignored; after it, every line, including a later
        // section line, is only tested as an entry.
        if (!sectionSeen) {
            sectionSeen = isSectionLine(line);
        } else if (entryDomain(line, domain)) {
            domains.push_back(domain);
        }
    }
    return domains;
}

std::string mergeLinuxconf(const std::vector<std::string>& live,
                           const std::vector<std::string>& set,
                           const std::vector<std::string>& domains) {
    std::string merged;
    std::size_t rest = 0;
    bool liveSection = false;
    // The live file is copied through its first section line inclusive; rest then points past it,
    // where the remainder resumes after the set's entries.
    while (rest < live.size() && !liveSection) {
        liveSection = isSectionLine(live[rest]);
        merged += live[rest++] + "\n";
    }
    if (!liveSection) {
        merged += std::string(kVDomainSection) + "\n";
    }
    bool inSection = false;
    for (std::size_t i = 0; i < set.size(); ++i) {
        std::string domain;
        // The set's lines up to and including its own section line are skipped, so a set without
        // one contributes nothing.
        if (!inSection) {
            inSection = isSectionLine(set[i]);
            continue;
        }
        // An index line of an unlisted domain is skipped alone; each line after it is then tested
        // as an entry in turn.
        if (!entryDomain(set[i], domain) ||
            std::find(domains.begin(), domains.end(), domain) == domains.end()) {
            continue;
        }
        const std::size_t end = std::min(set.size(), i + 1 + kEntryFollowingLines);
        for (; i < end; ++i) {
            merged += set[i] + "\n";
        }
        --i;
    }
    for (std::size_t i = rest; i < live.size(); ++i) {
        merged += live[i] + "\n";
    }
    return merged;
}

bool virtualDomainsRestored(int count, int failures) {
    // Integer division: 19 domains allow no failure, 20 to 39 allow one, and 40 allow two.
    return failures <= count / 20;
}

bool rewriteAccountLine(const std::string& line, const GroupRewrite& rewrite, std::string& out,
                        std::string& home) {
    std::vector<std::string> fields;
    if (!accountFields(line, fields)) {
        return false;
    }
    // The field constants count from one, hence the - 1. A group equal to oldMailGroup takes
    // mailGroup and any other takes otherGroup; an empty replacement leaves the group unchanged.
    std::string& group = fields[kAccountGroupField - 1];
    const std::string& replacement =
        group == rewrite.oldMailGroup ? rewrite.mailGroup : rewrite.otherGroup;
    if (!replacement.empty()) {
        group = replacement;
    }
    home = fields[kAccountHomeField - 1];
    out.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += (i == 0 ? "" : ":") + fields[i];
    }
    return true;
}

std::string mailSpoolFolder(const std::string& domain) {
    return kSpoolRoot + domain;
}

// Example with domain "site.test": the spool folder + "/alice/" leaves rest "alice", true; the
// spool folder + "/" leaves rest empty, false. "a//b" or "a/../b" after the prefix contains an
// empty or ".." name, false. "site.test.org/x" fails the prefix, whose trailing "/" stops such
// matches.
bool isMailHomeOf(const std::string& home, const std::string& domain) {
    const std::string prefix = mailSpoolFolder(domain) + "/";
    if (domain.empty() || home.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = home.substr(prefix.size());
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rest.find('/', start);
        const std::string name =
            rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}
