/*
 * Turns the wizard's settings into the single XML line the backup configuration file holds, and
 * fills the four role flags from the server's roles answer. Every value is placed unescaped inside
 * a CDATA section by one element helper. The packet builder writes parameters in a fixed order and
 * includes a group only when the choice it depends on was made. Web filters appear only for the
 * web role, and destination fields only for the chosen backup type. The mail role alone goes
 * through its own writer, with a different opening text.
 */
#include "backupconfig.h"

#include "backupconf.h"
#include "serveranswers.h"

namespace {

const char* const kYes = CONF_YES;
const char* const kNo = CONF_NO;

// Joins prefix, quoted name and value with no escaping, so a value must already be text the parser
// can hand back unchanged; the dialogue checks typed answers with canStoreValue for this.
std::string element(const char* prefix, const char* name, const std::string& value) {
    return std::string(prefix) + "\"" + name + "\"><![CDATA[" + value + "]]></parameter>";
}

// Every parameter but one is written this way.
std::string param(const char* name, const std::string& value) {
    return element("<parameter name=", name, value);
}

// The mail role's element has always been written with two blanks before
// "name"; readers treat both spellings alike.
std::string mailParam(const std::string& value) {
    return element("<parameter  name=", confname::kBackupMailServer, value);
}

// As "%02d" formats a count of days.
std::string twoDigits(int number) {
    // Pads only 0 to 9: 7 gives "07", 30 stays "30", and a negative number gets no pad.
    return (number >= 0 && number < 10 ? "0" : "") + std::to_string(number);
}

}  // namespace

bool applyServerRoles(const std::vector<std::string>& entries, BackupConfig& config) {
    // readServerRoles does the parsing; this function only turns its four values into the flags
    // the packet writes.
    const ServerRoles roles = readServerRoles(entries);
    // Anything but an exact "yes" becomes "no", so "Yes" and "" both give "no".
    auto flag = [](const std::string& value) { return value == kYes ? kYes : kNo; };
    config.backupWebserver = flag(roles.webServer);
    config.backupMailServer = flag(roles.mailServer);
    config.backupDNSServer = flag(roles.dnsServer);
    config.backupDatabaseServer = flag(roles.databaseServer);
    return roles.anyNamed;
}

std::string buildConfPacket(const BackupConfig& config) {
    std::string confPacket = "<command><Action><![CDATA[" BACKUP_CONF_ACTION "]]></Action>";
    confPacket += param(confname::kBackupWebserver, config.backupWebserver);
    // The webspace choice and directory filters are written only for a web server role, so a
    // config with the web flag "no" carries neither, even though backupWebspace defaults to "yes".
    if (config.backupWebserver == kYes) {
        confPacket += param(confname::kBackupWebspace, config.backupWebspace);
        for (const std::string& dir : config.dirFilter) {
            confPacket += param(confname::kDirToFilter, dir);
        }
        // File filters apply to the webspace, so they are written only when both flags are "yes".
        if (config.backupWebspace == kYes) {
            for (const std::string& filter : config.fileFilter) {
                confPacket += param(confname::kFileToFilter, filter);
            }
        }
    }
    confPacket += mailParam(config.backupMailServer);
    confPacket += param(confname::kBackupDNSServer, config.backupDNSServer);
    confPacket += param(confname::kBackupDatabaseServer, config.backupDatabaseServer);
    confPacket += param(confname::kBackupType, config.backupType);
    // At most one destination group follows the type; a type matching none of the three constants
    // writes the type alone.
    if (config.backupType == CONF_TYPE_LOCAL) {
        confPacket += param(confname::kBackupLocation, config.backupPath);
    } else if (config.backupType == CONF_TYPE_REMOTE) {
        confPacket += param(confname::kFTPServer, config.ftpServer);
        confPacket += param(confname::kFTPPort, config.ftpPort);
        confPacket += param(confname::kFTPUserName, config.ftpUserName);
        confPacket += param(confname::kFTPPassword, config.ftpPassword);
    } else if (config.backupType == CONF_TYPE_S3) {
        confPacket += param(confname::kS3Endpoint, config.s3Endpoint);
        confPacket += param(confname::kS3Region, config.s3Region);
        confPacket += param(confname::kS3Bucket, config.s3Bucket);
        if (!config.s3Prefix.empty()) {
            confPacket += param(confname::kS3Prefix, config.s3Prefix);
        }
        confPacket += param(confname::kS3AccessKey, config.s3AccessKey);
        confPacket += param(confname::kS3SecretKey, config.s3SecretKey);
    }
    confPacket += param(confname::kBackupScheduleType, config.backupScheduleType);
    const std::string& type = config.backupScheduleType;
    if (type == CONF_MONTHLY) {
        const std::string& day = config.backupMonthDay;
        // A one-character day gains a leading zero: "5" becomes "05", while "05" and "12" pass
        // unchanged.
        confPacket += param(confname::kBackupMonthDay, day.size() == 1 ? "0" + day : day);
    }
    confPacket += param(confname::kBackupTime, config.backupTime);
    if (type == CONF_WEEKLY) {
        // The digit is always prefixed, so week day "3" is written as "03".
        confPacket += param(confname::kBackupWeekDay, "0" + config.backupWeekDay);
    }
    // The default of 0 keeps old backups and writes no purge parameter; 7 days is written as "07".
    if (config.purgeTime >= 1) {
        confPacket += param(confname::kPurgeTime, twoDigits(config.purgeTime));
    }
    return confPacket + "</command>";
}
