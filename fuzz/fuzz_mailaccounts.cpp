// The mail account line rewriter and the mail files the restore reads and
// merges: account lines, linuxconf's virtual domain entries, mailbox homes,
// and qmail's password, assignment and virtual domain files.
//
// Input: first line "<domain>\t<user>\t<old group>\t<mail group>\t<other
// group>", then a file (read as each of those files in turn).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "mailaccounts.h"
#include "mailtext.h"
#include "qmailfiles.h"

namespace {

// Each line is split and rewritten. A rewrite must still split, report its home field (counted
// from 1) as home, and keep the first field.
void checkAccounts(const std::string& content, const std::vector<std::string>& lines,
                   const std::string& domain, const GroupRewrite& rewrite) {
    std::string groupId;
    firstAccountGroupId(content, groupId);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        if (accountFields(line, fields)) {
            FUZZ_CHECK(fields.size() == static_cast<std::size_t>(kAccountFields));
        }
        std::string out;
        std::string home;
        if (rewriteAccountLine(line, rewrite, out, home)) {
            std::vector<std::string> rewritten;
            FUZZ_CHECK(accountFields(out, rewritten));
            FUZZ_CHECK(rewritten[kAccountHomeField - 1] == home);
            FUZZ_CHECK(rewritten[0] == fields[0]);
            // A home inside the domain's spool folder must sit under folder plus "/" and contain
            // no "/../" or "/./" step.
            if (isMailHomeOf(home, domain)) {
                FUZZ_CHECK(home.compare(0, mailSpoolFolder(domain).size() + 1,
                                        mailSpoolFolder(domain) + "/") == 0);
                FUZZ_CHECK(home.find("/../") == std::string::npos);
                FUZZ_CHECK(home.find("/./") == std::string::npos);
            }
        } else {
            // A refused line leaves both outputs empty.
            FUZZ_CHECK(out.empty() && home.empty());
        }
    }
}

void checkLinuxconf(const std::string& content, const std::vector<std::string>& domains) {
    std::vector<std::string> lines = nonEmptyLines(content);
    bool sectionSeen = false;
    std::vector<std::string> named = linuxconfDomains(lines, sectionSeen);
    FUZZ_CHECK(named.size() <= lines.size());
    // The file serves as both live and backed-up configuration; a non-empty merge ends with a line
    // feed.
    std::string merged = mergeLinuxconf(lines, lines, named);
    FUZZ_CHECK(merged.empty() || merged.back() == '\n');
    mergeLinuxconf(lines, lines, domains);
    // Tries counts 0, 20 and 40 with expected 0, 1 and 2.
    for (int count = 0; count < 3; ++count) {
        virtualDomainsRestored(count * 20, count);
    }
}

void checkQmail(const std::string& content, const std::string& domain, const std::string& user) {
    isMailDomainName(domain);
    isMailboxName(user);
    holdsLine(content, user);
    std::string line = qmailDefaultDelivery(domain);
    if (line.find('\n') == std::string::npos) {
        // Only a single-line entry is required to be found again after adding it.
        FUZZ_CHECK(holdsLine(withLineAdded(content, line), line));
    }
    vpasswdHasUser(content, user);
    std::string entry = assignEntry(domain, 89, 89, "/home/vpopmail/domains/" + domain);
    assignHasDomain(content, domain);
    std::string assign = assignWithEntry(content, entry);
    // The assignment must be found again only for a valid domain without '-' whose entry is one
    // line.
    if (isMailDomainName(domain) && domain.find('-') == std::string::npos &&
        entry.find('\n') == std::string::npos) {
        FUZZ_CHECK(assignHasDomain(assign, domain));
    }
    std::string map = withLineAdded(content, virtualDomainLine(domain));
    if (isMailDomainName(domain) && domain.find('\n') == std::string::npos) {
        FUZZ_CHECK(virtualDomainsHasDomain(map, domain));
    }
    vpasswdLine("/home/vpopmail/domains/" + domain, user, "x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Split input(fuzz::text(data, size));
    const std::string domain = input.arg(0, "example.test");
    const std::string user = input.arg(1, "info");
    // The replacement ids are this server's own group numbers: no ":".
    auto ownId = [&](std::size_t i, const char* fallback) {
        std::string id = input.arg(i, fallback);
        return id.find(':') == std::string::npos ? id : std::string(fallback);
    };
    // The old group is used as given; only the two replacement ids fall back when they hold ':'.
    const GroupRewrite rewrite{input.arg(2, "12"), ownId(3, "8"), ownId(4, "100")};
    mailKindOf(domain);
    checkAccounts(input.body, fuzz::lines(input.body), domain, rewrite);
    // The domain and the user together serve as the domain list for the merge.
    checkLinuxconf(input.body, {domain, user});
    checkQmail(input.body, domain, user);
    return 0;
}
