// The backup configuration file: where it lies, the names of its entries and
// their defaults, and the rule for its time of day. The wizard writes these
// names and the daemon reads them; both take them from here.
#ifndef OVIX_COMMON_BACKUPCONF_H
#define OVIX_COMMON_BACKUPCONF_H

#include <string>

// The backup configuration file, below the install folder.
#define BACKUP_CONF_FILE "/etc/ovixbackup.conf"

// Where backups go when the file names no folder.
#define DEFAULT_BACKUP_LOCATION "/usr/local/OvixBackup/"

// The object store's region when none is given.
#define DEFAULT_S3_REGION "us-east-1"

// The action of the file's command element.
#define BACKUP_CONF_ACTION "BackupOvix"

// Entry names, compared ignoring case by the readers.
namespace confname {
constexpr const char* kBackupWebserver = "BackupWebserver";
constexpr const char* kBackupWebspace = "BackupWebspace";
constexpr const char* kDirToFilter = "DirToFilter";
constexpr const char* kFileToFilter = "FileToFilter";
constexpr const char* kBackupMailServer = "BackupMailServer";
constexpr const char* kBackupDNSServer = "BackupDNSServer";
constexpr const char* kBackupDatabaseServer = "BackupDatabaseServer";
constexpr const char* kBackupType = "BackupType";
constexpr const char* kBackupLocation = "BackupLocation";
constexpr const char* kFTPServer = "FTPServer";
constexpr const char* kFTPPort = "FTPPort";
constexpr const char* kFTPUserName = "FTPUserName";
constexpr const char* kFTPPassword = "FTPPassword";
constexpr const char* kS3Endpoint = "S3Endpoint";
constexpr const char* kS3Region = "S3Region";
constexpr const char* kS3Bucket = "S3Bucket";
constexpr const char* kS3Prefix = "S3Prefix";
constexpr const char* kS3AccessKey = "S3AccessKey";
constexpr const char* kS3SecretKey = "S3SecretKey";
constexpr const char* kBackupScheduleType = "BackupScheduleType";
constexpr const char* kBackupTime = "BackupTime";
constexpr const char* kBackupWeekDay = "BackupWeekDay";
constexpr const char* kBackupMonthDay = "BackupMonthDay";
constexpr const char* kPurgeTime = "PurgeTime";
}  // namespace confname

// Values the readers compare exactly.
#define CONF_YES "yes"
#define CONF_NO "no"
#define CONF_TYPE_LOCAL "local"
#define CONF_TYPE_REMOTE "remote"  // an FTP server
#define CONF_TYPE_S3 "s3"          // an object store
#define CONF_DAILY "daily"
#define CONF_WEEKLY "weekly"
#define CONF_MONTHLY "monthly"

// The scheduler reads at most this many digits of either side of a time.
constexpr std::size_t kMaxTimeFieldDigits = 4;

// Parses a time of day "hh:mm": digits only on either side of the first ":"
// (an empty side counts as 0), hour 0-23, minute 0-59, at most four digits a
// side. Returns false for anything else; as the daemon always did, an invalid
// hour sets hour (and for non-digits minute) to -1, an invalid minute sets
// minute to -1, and a text without ":" leaves both untouched.
bool parseTime(const std::string& time1, int& hour, int& minute);

#endif
