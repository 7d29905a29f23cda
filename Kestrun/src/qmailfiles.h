// The text of qmail's and vpopmail's files as the mail restore reads and
// writes them: the domain's default delivery, its password file lines,
// qmail's user assignment file and the two control files. Pure functions
// of their arguments; restoreqmail.cpp does the file work around them.
#ifndef KESTRUN_QMAILFILES_H
#define KESTRUN_QMAILFILES_H

#include <sys/types.h>

#include <string>

// True when name can be a mail domain: a folder name under vpopmail's
// "domains" (not empty, not "." or "..", no "/" and no control characters)
// without ":", which separates the fields of every qmail file it goes into.
bool isMailDomainName(const std::string& name);

// True when name can be a mailbox: a folder name inside its domain folder
// that is none of the domain's own files (the password file and its
// database, the delivery instructions beginning with ".").
bool isMailboxName(const std::string& name);

// The domain's default delivery instruction, with vpopmailHome the vpopmail
// home folder: "| <home>/bin/vdelivermail '' bounce-no-mailbox", no line end.
std::string qmailDefaultDelivery(const std::string& vpopmailHome);

// True when one line of content (lines end at line feeds) is exactly line.
bool holdsLine(const std::string& content, const std::string& line);

// content with line and a line feed added at its end, after a line feed
// when its last line had none.
std::string withLineAdded(const std::string& content, const std::string& line);

// A mailbox's line of its domain's password file: user, password, uid 1,
// gid 0, the user as comment, the mailbox folder, no quota; with a line feed.
std::string vpasswdLine(const std::string& domainFolder, const std::string& user,
                        const std::string& password);

// True when a line of a domain's password file has user before its first
// ":" (a line without ":" names nobody).
bool vpasswdHasUser(const std::string& content, const std::string& user);

// The assignment entry of a domain, without line end:
// "+<domain>-:<domain>:<uid>:<gid>:<domain folder>:-::".
std::string assignEntry(const std::string& domain, uid_t uid, gid_t gid,
                        const std::string& domainFolder);

// True when an entry of the assignment file is the domain's: a line
// beginning with "+" whose name, up to its first "-:", is domain.
bool assignHasDomain(const std::string& content, const std::string& domain);

// The assignment file content with entry added just before its first line
// holding only "." (entry and that line at the end when it has none). Empty
// lines are left out; the closing "." line has no line end.
std::string assignWithEntry(const std::string& content, const std::string& entry);

// The virtual domain map line of a domain, without line end.
std::string virtualDomainLine(const std::string& domain);

// True when a line of the virtual domain map has domain before its first
// ":" (a line without ":" maps nothing).
bool virtualDomainsHasDomain(const std::string& content, const std::string& domain);

#endif
