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

// True when the directive (its continuation lines joined) makes Apache start
// a program as root: a piped log or any other argument beginning with "|",
// or a program map ("prg:").
bool startsProgram(const std::string& directive);

// The whole virtual host sections of backupLines whose ServerName serves one
// of domains (ignoring case), every line as read apart from the path
// rewritten from oldPath to newPath, lines before ServerName included. A
// section whose end is missing runs to the end of the file. Directives that
// start a program (startsProgram) are left out of the sections and, when
// leftOut is given, appended to it as read.
std::vector<std::string> virtualHostsFor(const std::vector<std::string>& backupLines,
                                         const std::vector<std::string>& domains,
                                         const std::string& oldPath, const std::string& newPath,
                                         std::vector<std::string>* leftOut = nullptr);

#endif
