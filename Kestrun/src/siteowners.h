// The owners of the sites in the live Apache configuration: every site's
// owner (the account part of its ServerAdmin address) is made sure of as a
// system account, created with a random password nobody is told when it is
// missing, and given the site's folders.
#ifndef KESTRUN_SITEOWNERS_H
#define KESTRUN_SITEOWNERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "restorecontext.h"

#define PASSWD_FILE "/etc/passwd"
#define SHADOW_FILE "/etc/shadow"

// Owners get user ids below this; higher ones (nobody's 65534) are the
// system's own.
constexpr uid_t kOwnerIdLimit = 59998;

// A site of a virtual host section: ServerAdmin's owner@domain and a
// DocumentRoot whose first folder below the webspace folder is the domain.
struct SiteEntry {
    std::string owner;
    std::string domain;
    std::string folder;  // the site folder, as the DocumentRoot spells it
};

// The sites of the live configuration's lines, in section order. Only
// active directives of <VirtualHost> sections count (a commented line is
// none), each section on its own; the DocumentRoot may be quoted or not. A
// site whose owner is no account name or whose domain could leave the
// webspace folder is left out.
std::vector<SiteEntry> sitesIn(const std::vector<std::string>& lines, const std::string& webspace);

// The user id for a new owner: one above the largest of ids below
// kOwnerIdLimit (500, 501 and 65534 give 502), skipping ids in use.
uid_t nextUserId(const std::vector<uid_t>& ids);

// A fresh 12-character password text: letter, letter, letter, digit, digit,
// letter, letter, digit, digit, letter, letter, digit, lower-case letters
// and decimal digits drawn from the system's random source. Empty when that
// source fails.
std::string GenerateRanString();

// The MD5-crypt hash of password with a fresh random salt of eight
// characters ("$1$<salt>$<hash>"). Empty when no salt or hash could be made.
std::string Encrypt(const std::string& password);

// The password and shadow records of a new owner (without line ends).
std::string passwdRecord(const std::string& name, uid_t uid, gid_t gid, const std::string& home);
std::string shadowRecord(const std::string& name, const std::string& hash, long days);

// Appends the owner's records to the password and shadow files under the
// system's password-file lock. Each file is replaced whole (written beside
// itself, keeping its mode and owner, then renamed), never left half
// written. Prints "cannot lock file" when the lock is not had. True when
// both records were written.
bool addUser(const std::string& szUserName, const std::string& szHomeDir, uid_t uid, gid_t gid,
             Reporter& reporter, const std::string& passwdFile = PASSWD_FILE,
             const std::string& shadowFile = SHADOW_FILE);

// Walks the live configuration and makes sure of every site's owner and
// folders. Returns ROLE_OK, ROLE_SKIPPED (no webspace setting, or the
// configuration unreadable) or ROLE_FAILED (an owner could not be created,
// or a site's folders could not all be handed over: see SiteFolders).
// With createOwners false, an owner that is missing (its creation failed
// and was told by createSiteOwners) is passed over.
int setPermissionONNewDomains(const RestoreContext& context, const std::string& httpdConfFile,
                              bool createOwners = true);

// Creates the owners of the live configuration's sites that are missing,
// before the web content comes back (so that its owners can be given by
// name). ROLE_OK, ROLE_SKIPPED or ROLE_FAILED (an owner not created, told).
int createSiteOwners(const RestoreContext& context, const std::string& httpdConfFile);

#endif
