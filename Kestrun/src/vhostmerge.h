// The decisions of the virtual host merge, as pure functions of lines: which
// backed-up domains the live Apache configuration already serves, which
// sections of the backed-up configuration carry the others over, and how
// their paths move to this server's webspace folder.
#ifndef KESTRUN_VHOSTMERGE_H
#define KESTRUN_VHOSTMERGE_H

#include <string>
#include <vector>

// The name a ServerName line serves: its first word, without a ":port"
// suffix and without a trailing comment.
std::string servedName(const std::string& serverNameLine);

// The domains that no ServerName of a virtual host section in liveLines
// serves, in their order. A domain is served only by a name equal to it
// (ignoring case): site.test is not served by site.test.org.
std::vector<std::string> unservedDomains(const std::vector<std::string>& domains,
                                         const std::vector<std::string>& liveLines);

// line with every occurrence of the folder oldPath (one that the next
// character does not continue into a longer name) replaced by newPath.
// Trailing "/" of both are not part of the folder. Unchanged when oldPath is
// empty.
std::string rewritePath(const std::string& line, const std::string& oldPath,
                        const std::string& newPath);

// The "NameVirtualHost" lines for addresses ("[address]:80" for IPv6), left
// out when liveLines holds that line already.
std::vector<std::string> nameVirtualHostLines(const std::vector<std::string>& addresses,
                                              const std::vector<std::string>& liveLines);

// True when the directive (as readDirective gives it) makes Apache start a
// program as root: ExtFilterDefine (its cmd= runs one), or a word beginning
// with "|" (a piped log of any log directive, "||" and "|$" too), with
// "prg:" (a program map) or with "exec:" (a pass-phrase or seed program),
// letter case ignored. A word begins after white space, a quote or a
// backslash, and after a variable reference ("${NAME}", "$NAME", "$1"):
// its value may end a word or be empty. A comment starts nothing.
bool startsProgram(const std::string& directive);

// True when the directive makes Apache read another file: Include,
// IncludeOptional, LoadModule and LoadFile, and a directive whose name holds
// a variable reference (its value may make it any of them).
bool readsFile(const std::string& directive);

// Why virtualHostsFor left a line out.
enum class LeftOutReason {
    StartsProgram,  // startsProgram
    ReadsFile,      // readsFile
};

// A line of the backed-up configuration that virtualHostsFor left out.
struct LeftOutLine {
    std::string line;  // as read
    LeftOutReason reason;
};

inline bool operator==(const LeftOutLine& a, const LeftOutLine& b) {
    return a.line == b.line && a.reason == b.reason;
}

// The whole virtual host sections of backupLines whose ServerName serves one
// of domains (ignoring case), every line as read apart from the path
// rewritten from oldPath to newPath, lines before ServerName included. A
// section whose end is missing runs to the end of the file. Sections are
// read as Apache reads them (readDirective), with the paths rewritten. A
// directive that starts a program (startsProgram) or reads another file
// (readsFile) is left out with all its lines and, when leftOut is given,
// each of its lines appended to it as read, with the reason.
std::vector<std::string> virtualHostsFor(const std::vector<std::string>& backupLines,
                                         const std::vector<std::string>& domains,
                                         const std::string& oldPath, const std::string& newPath,
                                         std::vector<LeftOutLine>* leftOut = nullptr);

#endif
