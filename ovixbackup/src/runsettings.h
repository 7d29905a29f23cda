// The settings of one backup run, as read from the backup configuration
// file. Pure functions: the manager reads the file, this makes sense of it.
#ifndef OVIXBACKUP_RUNSETTINGS_H
#define OVIXBACKUP_RUNSETTINGS_H

#include <string>
#include <vector>

#include "backupconf.h"

// Where a run's backup goes, from the file's BackupType: "remote" is an FTP
// server, "s3" an object store, any other value (compared exactly) the
// local backup location.
enum class BackupTarget { Local, Ftp, S3 };

struct RunSettings {
    std::string backupWebserver;  // a role runs when its flag is "yes" exactly
    bool backupWebspace = true;   // "yes" ignoring case, or absent
    std::vector<std::string> dirFilter;
    std::vector<std::string> fileFilter;
    std::string backupMailServer;
    std::string backupDNSServer;
    std::string backupDatabaseServer;
    std::string backupType;
    std::string backupPath = DEFAULT_BACKUP_LOCATION;
    std::string ftpServer;
    std::string ftpPort;
    std::string ftpUserName;
    std::string ftpPassword;
    std::string s3Endpoint;
    std::string s3Region = DEFAULT_S3_REGION;
    std::string s3Bucket;
    std::string s3Prefix;  // put before every object name; empty when none
    std::string s3AccessKey;
    std::string s3SecretKey;
    int purgeTime = 0;  // days; 0 or less means no purge

    BackupTarget target() const;
    // FTP or object store: the set is staged in the backup location, then
    // the webspace and the mail store are mirrored and the set archived and
    // uploaded through the run's remote target.
    bool isRemote() const { return target() != BackupTarget::Local; }
    bool isObjectStore() const { return target() == BackupTarget::S3; }
    // The backup location: backupPath with one trailing "/" removed.
    std::string location() const;
};

// The run record's name of a target: "local", "ftp" or "s3".
const char* targetName(BackupTarget target);

// Reads the run settings from a parsed configuration. Entry 0 (the action)
// is skipped unchecked; names are compared ignoring case; a later entry
// replaces an earlier value, except the two filter lists, which grow.
RunSettings readRunSettings(const std::vector<std::string>& entries);

#endif
