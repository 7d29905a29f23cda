// The text work of the mail restore, apart from its files: the linuxconf
// virtual domain entries (which domains a file names, and the merge of a
// set's entries into the live file), the account line rewrite, where a
// mailbox's home folder may lie, and how many failed domains a restore of
// the virtual domains tolerates.
#ifndef KESTRUN_MAILTEXT_H
#define KESTRUN_MAILTEXT_H

#include <string>
#include <vector>

// The non-empty lines of text (a file's content), without their line ends.
std::vector<std::string> nonEmptyLines(const std::string& text);

// The domains named by the virtual domain entries of a linuxconf file (its
// non-empty lines): after the first line beginning with "[vdomain]" (in any
// case), every line that holds "index" and a blank names the domain written
// after its first blank. sectionSeen tells whether such a section exists.
std::vector<std::string> linuxconfDomains(const std::vector<std::string>& lines, bool& sectionSeen);

// The live linuxconf file with the set's entries of domains merged in: the
// live lines up to its first "[vdomain]" line (one is added at the end when
// it has none), then each entry of the set's file whose domain is listed
// (its index line and the next three lines, fewer at the end of the file),
// then the rest of the live file. Every line ends with a line feed.
std::string mergeLinuxconf(const std::vector<std::string>& live,
                           const std::vector<std::string>& set,
                           const std::vector<std::string>& domains);

// True when a restore of count domains with failures failed domains counts
// as done: at most one domain in twenty may fail.
bool virtualDomainsRestored(int count, int failures);

// How an account line's group id (field 4) is rewritten: oldMailGroup, the
// mail users' group of the backed-up server, becomes mailGroup; any other
// id becomes otherGroup. An empty replacement (its group is missing here)
// keeps the backed-up id.
struct GroupRewrite {
    std::string oldMailGroup;
    std::string mailGroup;
    std::string otherGroup;
};

// The account line with its group id rewritten, fields past the seventh
// dropped; home receives field 6. False, and nothing set, for a line of
// fewer than seven fields.
bool rewriteAccountLine(const std::string& line, const GroupRewrite& rewrite, std::string& out,
                        std::string& home);

// The spool folder of a mail domain: "/var/spool/vmail/" + domain.
std::string mailSpoolFolder(const std::string& domain);

// True when home is a folder below the spool folder of domain: "/var/spool/
// vmail/<domain>/" followed by at least one name, without empty, "." or ".."
// names (a trailing "/" is allowed). The restore sets owners and modes on
// that folder, so it must never name anything else.
bool isMailHomeOf(const std::string& home, const std::string& domain);

#endif
