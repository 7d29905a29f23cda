// The backup configuration line: any first line of the file through what
// the daemon makes of it (schedule, run settings, the time of day), and the
// wizard's line built from answers that passed its checks, which must read
// back unchanged.
//
// Input: the first line is the configuration line the daemon reads; the
// lines after it are the wizard's answers in turn (FTP password, user,
// server, port, backup folder, time, week day, month day, purge days, then
// folder filters). The object store variant reads the same answers: the FTP
// password and user become its keys, the server its endpoint, the port its
// region, the folder its bucket and its prefix.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "XMLParser.h"
#include "backupconf.h"
#include "backupconfig.h"
#include "fuzzinput.h"
#include "runsettings.h"
#include "schedule.h"
#include "wizardchecks.h"

namespace {

void checkDaemonLine(const std::string& line) {
    struct tm now = {};
    now.tm_year = 126;
    now.tm_mon = 4;
    now.tm_mday = 3;
    now.tm_wday = 0;
    now.tm_hour = 2;
    now.tm_min = 30;
    std::string error;
    checkScheduleLine(line, now, error);

    std::vector<std::string> entries;
    if (XMLParser(line, entries, error) != XML_PARSE_OK) {
        return;
    }
    RunSettings settings = readRunSettings(entries);
    settings.location();
    BackupSchedule schedule = readSchedule(entries);
    isScheduleDue(schedule, now);
    int hour = -2;
    int minute = -2;
    if (parseTime(schedule.backupTime, hour, minute)) {
        FUZZ_CHECK(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59);
    }
    BackupConfig config;
    applyServerRoles(entries, config);
    for (const std::string* flag : {&config.backupWebserver, &config.backupMailServer,
                                    &config.backupDNSServer, &config.backupDatabaseServer}) {
        FUZZ_CHECK(*flag == CONF_YES || *flag == CONF_NO);
    }
}

// The answers as the wizard stores them, each only when its check passes.
void checkRoundTrip(const std::vector<std::string>& answers) {
    auto answer = [&](std::size_t i) { return i < answers.size() ? answers[i] : std::string(); };
    BackupConfig config;
    config.backupWebserver = CONF_YES;
    config.backupWebspace = CONF_YES;
    config.backupType = CONF_TYPE_REMOTE;
    config.ftpPassword = canStoreValue(answer(0)) ? answer(0) : "secret";
    config.ftpUserName = canStoreValue(answer(1)) ? answer(1) : "backup";
    config.ftpServer = isValidIP(answer(2)) && canStoreValue(answer(2)) ? answer(2) : "10.0.0.1";
    config.ftpPort = ftpPortValue(answer(3));
    if (!canStoreValue(config.ftpPort)) {
        config.ftpPort = "21";
    }
    std::string folder = backupFolderPath(answer(4));
    config.backupPath = isUsableBackupPath(folder) ? folder : "/backup/";
    config.backupTime = isValidTime(answer(5)) && canStoreValue(answer(5)) ? answer(5) : "02:30";
    config.backupScheduleType = answers.size() % 3 == 0   ? CONF_DAILY
                                : answers.size() % 3 == 1 ? CONF_WEEKLY
                                                          : CONF_MONTHLY;
    config.backupWeekDay = isValidWeekDay(answer(6)) ? answer(6) : "3";
    config.backupMonthDay = isValidMonthDay(answer(7)) ? answer(7) : "15";
    config.purgeTime = purgeDays(answer(8));
    for (std::size_t i = 9; i < answers.size(); ++i) {
        if (isFileFilter(answers[i]) && canStoreValue(answers[i])) {
            config.fileFilter.push_back(answers[i]);
        } else if (canStoreValue(answers[i])) {
            config.dirFilter.push_back(answers[i]);
        }
    }

    const std::string line = buildConfPacket(config);
    std::vector<std::string> entries;
    std::string error;
    FUZZ_CHECK(XMLParser(line, entries, error) == XML_PARSE_OK);
    RunSettings settings = readRunSettings(entries);
    FUZZ_CHECK(settings.ftpPassword == config.ftpPassword);
    FUZZ_CHECK(settings.ftpUserName == config.ftpUserName);
    FUZZ_CHECK(settings.ftpServer == config.ftpServer);
    FUZZ_CHECK(settings.ftpPort == config.ftpPort);
    FUZZ_CHECK(settings.backupType == CONF_TYPE_REMOTE);
    FUZZ_CHECK(settings.dirFilter == config.dirFilter);
    FUZZ_CHECK(settings.fileFilter == config.fileFilter);
    FUZZ_CHECK(settings.purgeTime == config.purgeTime);
    FUZZ_CHECK(settings.backupWebserver == CONF_YES && settings.backupWebspace);

    BackupSchedule schedule = readSchedule(entries);
    FUZZ_CHECK(schedule.backupScheduleType == config.backupScheduleType);
    FUZZ_CHECK(schedule.backupTime == config.backupTime);
    int hour = -1;
    int minute = -1;
    FUZZ_CHECK(parseTime(schedule.backupTime, hour, minute));

    // The local variant carries the folder.
    config.backupType = CONF_TYPE_LOCAL;
    entries.clear();
    FUZZ_CHECK(XMLParser(buildConfPacket(config), entries, error) == XML_PARSE_OK);
    FUZZ_CHECK(readRunSettings(entries).backupPath == config.backupPath);

    config.backupType = CONF_TYPE_S3;
    config.s3SecretKey = config.ftpPassword;
    config.s3AccessKey = config.ftpUserName;
    config.s3Endpoint = isUsableS3Endpoint(answer(2)) ? answer(2) : "https://s3.example.com";
    config.s3Region = isUsableS3Region(answer(3)) ? s3RegionValue(answer(3)) : DEFAULT_S3_REGION;
    config.s3Bucket = isUsableS3Bucket(answer(4)) ? answer(4) : "ovix-backups";
    config.s3Prefix = isUsableS3Prefix(answer(4)) ? answer(4) : "";
    entries.clear();
    FUZZ_CHECK(XMLParser(buildConfPacket(config), entries, error) == XML_PARSE_OK);
    settings = readRunSettings(entries);
    FUZZ_CHECK(settings.isObjectStore() && settings.isRemote());
    FUZZ_CHECK(settings.s3Endpoint == config.s3Endpoint);
    FUZZ_CHECK(settings.s3Region == config.s3Region);
    FUZZ_CHECK(settings.s3Bucket == config.s3Bucket);
    FUZZ_CHECK(settings.s3Prefix == config.s3Prefix);
    FUZZ_CHECK(settings.s3AccessKey == config.s3AccessKey);
    FUZZ_CHECK(settings.s3SecretKey == config.s3SecretKey);
    FUZZ_CHECK(readSchedule(entries).backupTime == config.backupTime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    const std::size_t lineFeed = input.find('\n');
    checkDaemonLine(input.substr(0, lineFeed));
    checkRoundTrip(lineFeed == std::string::npos ? std::vector<std::string>{}
                                                 : fuzz::lines(input.substr(lineFeed + 1)));
    return 0;
}
