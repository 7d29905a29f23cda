// Names of the backup set tree: the run's stamp and the set root, shared by
// the daemon that writes sets and the restore tool that reads them.
#ifndef OVIX_COMMON_BACKUPSET_H
#define OVIX_COMMON_BACKUPSET_H

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "sysutil.h"

// Every set folder begins with this; the purge touches nothing else.
#define BACKUPSET_PREFIX "OvixBackup"

// The tree of one backup set, relative to its root. The daemon writes it and
// the restore tool reads it; neither spells these names itself.
#define SET_WEB_FOLDER "web"
#define SET_WEB_DOMAINS_FOLDER "web/domains"
#define SET_WEB_DOMAINS_FILE "web/domains/WebDomains"
#define SET_WEBSPACE_PATH_FILE "web/domains/webspacepath"
#define SET_AWSTATS_FOLDER "web/domains/awstats"
// The names of the backed-up server's users and groups (ownernames.h).
#define SET_WEB_OWNERS_FILE "web/domains/owners"
#define SET_MAIL_FOLDER "mail"
#define SET_MAIL_DOMAINS_FOLDER "mail/domains"
#define SET_MAIL_DOMAINS_FILE "mail/domains/VirtualDomains"
#define SET_MAIL_ACCOUNTS_FOLDER "mail/accounts"
#define SET_MAIL_GROUP_FILE "mail/accounts/mailgroup.txt"
#define SET_DNS_FOLDER "dns"
#define SET_DNS_DOMAINS_FOLDER "dns/domains"
#define SET_DNS_ADDRESSES_FILE "dns/domains/IPBasedDomains"
#define SET_DNS_ZONE_NAMES_FILE "dns/domains/IPLessDomains"
#define SET_DNS_ZONES_FOLDER "dns/zones"
#define SET_DB_FOLDER "db"
#define SET_DB_DATA_FOLDER "db/data"
#define SET_FTP_FOLDER "ftp"
#define SET_FTP_ACCOUNTS_FILE "ftp/ftpaccount"
#define SET_FTP_USERS_FILE "ftp/ftpusers"

// The web and DNS roles keep the server's configuration file under its own
// base name, and beside it this one-line record of that name.
#define SET_CONF_NAME_RECORD "ConfFileName"
#define SET_WEB_CONF_NAME_FILE SET_WEB_DOMAINS_FOLDER "/" SET_CONF_NAME_RECORD
#define SET_DNS_CONF_NAME_FILE SET_DNS_DOMAINS_FOLDER "/" SET_CONF_NAME_RECORD

// Beside the sets, in the backup location: the shared copy of the web content,
// and of the mail store (a folder per mail domain).
#define WEBSPACE_FOLDER "webspace"
#define MAILSPACE_FOLDER "mailspace"

// A remote set travels as one archive, "<set>.zip". While it is sent, and
// after, when its run did not complete, it is called "<set>.zip.part".
#define SET_ARCHIVE_SUFFIX ".zip"
#define PARTIAL_ARCHIVE_SUFFIX ".part"

// The path of a folder or file of the set tree: root + "/" + relative.
std::string setPath(const std::string& root, const char* relative);

// Mode of every folder of a backup set.
constexpr mode_t kBackupFolderMode = 0744;

// The backup stamp of a calendar day: day of the month, month and the last
// two digits of the year, joined by "-" without leading zeros on the first
// two (9 December 2024 gives "9-12-24"; 5 January 2000 gives "5-1-00").
std::string backupStamp(const struct tm& day);

// The set root of a run: location + "/OvixBackup-" + stamp.
std::string backupSetRoot(const std::string& location, const std::string& stamp);

// True when name (a database name from the Ovix Server) can be a file name
// inside a set folder: not empty, not "." or "..", no "/" and no control
// characters. Anything else could lead a path out of the set.
bool isSafeSetFileName(const std::string& name);

// A folder of the set that holds the copy of a server's configuration file.
struct ConfCopyFolder {
    const char* folder;                 // relative to the set root
    const char* fixedName;              // the copy's name in sets made before names were recorded
    std::vector<const char*> ownFiles;  // the set's other entries there, the record among them
};

// web/domains (the Apache configuration, once always "httpd.conf") and
// dns/domains (the name server's, once always "named.conf").
extern const ConfCopyFolder kWebConfCopy;
extern const ConfCopyFolder kDnsConfCopy;

// The name under which the backup keeps confFile in folder: its base name.
// Empty when that cannot be a file there: not a safe file name (see
// isSafeSetFileName) or one of the folder's own entries, which the copy
// would overwrite or be overwritten by.
std::string confCopyName(const ConfCopyFolder& folder, const std::string& confFile);

// An entry of a folder: its name and whether it is a regular file (a link is
// not).
struct SetEntry {
    std::string name;
    bool regular;
};

// Which entry of folder holds the configuration copy, by the folder's
// entries and its record (recorded: the record's text without its line
// feed; nullptr when the folder has none): fixedName when there is an entry
// of that name; else the recorded name, when it is a name confCopyName
// would give; else, for sets made before the record, the only regular file
// that is none of the folder's own entries nor a temporary file a killed
// writer left beside another entry. Empty when none can be taken.
std::string chooseConfCopy(const ConfCopyFolder& folder, const std::vector<SetEntry>& entries,
                           const std::string* recorded);

// Reads the lines (without line feeds) of the configuration copy of folder
// in the set at setRoot, chosen as chooseConfCopy says; the folder, the
// record and the copy are never reached through a link. Returns 0 with path
// and lines, or the errno value: EINVAL for a record naming no file
// confCopyName would give, ENOENT when no file can be taken. path names the
// file that failed, or the folder when none was chosen.
int readConfCopy(const std::string& setRoot, const ConfCopyFolder& folder, std::string& path,
                 std::vector<std::string>& lines);

// Results of openBackupLocation.
enum class LocationStatus {
    Safe,      // folder holds the location
    Unsafe,    // a folder on the way is a link, not root's, or open to others
    Unusable,  // missing and could not be made (or made was not asked)
};

// Opens the backup location, folder by folder from "/", never following a
// link. Every folder on the way, the location included, must be a real
// folder owned by root and not writable by group or others (a sticky
// world-writable folder such as /tmp counts as open): otherwise Unsafe, with
// offending naming the first folder that failed. With create, missing
// folders are made (mode 0755, root's) as the walk reaches them, never
// inside an unsafe one.
LocationStatus openBackupLocation(const std::string& location, bool create, UniqueFd& folder,
                                  std::string& offending);

// Makes (or opens) the folder name inside parent as a folder of a backup
// set: a real folder, never a link, given kBackupFolderMode and root as
// owner through its own descriptor. Returns 0 with folder open, or the errno
// value (ENOTDIR or ELOOP for an entry that is not a real folder).
int makeBackupFolderAt(int parent, const std::string& name, UniqueFd& folder);

#endif
