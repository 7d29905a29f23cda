/*
 * Turns the parsed backup configuration into RunSettings and derives values from it.
 * readRunSettings walks the entries after the first and splits each into a name and a value with
 * COvixGetCommand. It then fills the matching field. location and target work out the backup
 * folder and the destination from the stored text.
 */
#include "runsettings.h"

#include <cstdlib>

#include "XMLParser.h"
#include "extractToken.h"

std::string RunSettings::location() const {
    std::string path = backupPath;
    // Only one trailing slash is removed: "/backup//" becomes "/backup/", and "/" becomes empty.
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

BackupTarget RunSettings::target() const {
    // Compared exactly, so a BackupType that differs only in case gives Local.
    if (backupType == CONF_TYPE_REMOTE) {
        return BackupTarget::Ftp;
    }
    return backupType == CONF_TYPE_S3 ? BackupTarget::S3 : BackupTarget::Local;
}

const char* targetName(BackupTarget target) {
    switch (target) {
        case BackupTarget::Ftp:
            return "ftp";
        case BackupTarget::S3:
            return "s3";
        case BackupTarget::Local:
            break;
    }
    // Local, and any value outside the enum, is named "local".
    return "local";
}

RunSettings readRunSettings(const std::vector<std::string>& entries) {
    RunSettings s;
    struct Text {
        const char* name;
        std::string* value;
    };
    // The plain text settings, looked up by name; the first matching name wins.
    const Text texts[] = {
        {confname::kBackupWebserver, &s.backupWebserver},
        {confname::kBackupMailServer, &s.backupMailServer},
        {confname::kBackupDNSServer, &s.backupDNSServer},
        {confname::kBackupDatabaseServer, &s.backupDatabaseServer},
        {confname::kBackupType, &s.backupType},
        {confname::kBackupLocation, &s.backupPath},
        {confname::kFTPServer, &s.ftpServer},
        {confname::kFTPPort, &s.ftpPort},
        {confname::kFTPUserName, &s.ftpUserName},
        {confname::kFTPPassword, &s.ftpPassword},
        {confname::kS3Endpoint, &s.s3Endpoint},
        {confname::kS3Region, &s.s3Region},
        {confname::kS3Bucket, &s.s3Bucket},
        {confname::kS3Prefix, &s.s3Prefix},
        {confname::kS3AccessKey, &s.s3AccessKey},
        {confname::kS3SecretKey, &s.s3SecretKey},
    };
    for (std::size_t i = 1; i < entries.size(); ++i) {
        std::vector<std::string> pair = COvixGetCommand(entries[i]);
        // An entry that does not split into exactly a name and a value is passed over.
        if (pair.size() != 2) {
            continue;
        }
        const std::string& name = pair[0];
        const std::string& value = pair[1];
        if (equalsIgnoreCase(name, confname::kBackupWebspace)) {
            // Any value other than "yes" (ignoring case) turns the webspace off.
            s.backupWebspace = equalsIgnoreCase(value, CONF_YES);
        } else if (equalsIgnoreCase(name, confname::kDirToFilter)) {
            s.dirFilter.push_back(value);
        } else if (equalsIgnoreCase(name, confname::kFileToFilter)) {
            s.fileFilter.push_back(value);
        } else if (equalsIgnoreCase(name, confname::kPurgeTime)) {
            // atoi gives 0 for a value that is not a number, which means no purge. It reads
            // leading digits only, so "30days" gives 30.
            s.purgeTime = std::atoi(value.c_str());
        } else {
            for (const Text& t : texts) {
                if (equalsIgnoreCase(name, t.name)) {
                    *t.value = value;
                    break;
                }
            }
        }
    }
    return s;
}
