/*
 * Reads the schedule fields from a parsed configuration line and decides, one minute at a time,
 * whether that schedule calls for a backup. isScheduleDue is the single test. nextScheduledRun
 * steps forward day by day and asks it about each candidate minute, and nextScheduledRunAfter
 * skips the minute a run has already used. checkScheduleLine parses the raw first line, then
 * chains readSchedule into isScheduleDue.
 */
#include "schedule.h"

#include <cstdlib>

#include "XMLParser.h"
#include "backupconf.h"
#include "extractToken.h"

namespace {

// Decimal value of a field as atoi reads it (an empty text is 0); values far
// out of range never match a calendar field, so they all become -1.
int decimal(const std::string& text) {
    char* end = nullptr;
    // Text after the digits is ignored, so "3x" reads as 3. The -1 that an out-of-range value
    // becomes can never equal a tm_wday or tm_mday.
    long value = std::strtol(text.c_str(), &end, 10);
    return (value < -1 || value > 1000) ? -1 : static_cast<int>(value);
}

}  // namespace

BackupSchedule readSchedule(const std::vector<std::string>& entries) {
    BackupSchedule schedule;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        std::vector<std::string> pair = COvixGetCommand(entries[i]);
        // An entry that does not split into exactly a name and a value is passed over, so the
        // field keeps its earlier value or stays empty.
        if (pair.size() != 2) {
            continue;
        }
        const std::string& name = pair[0];
        if (equalsIgnoreCase(name, confname::kBackupScheduleType)) {
            schedule.backupScheduleType = pair[1];
        } else if (equalsIgnoreCase(name, confname::kBackupTime)) {
            schedule.backupTime = pair[1];
        } else if (equalsIgnoreCase(name, confname::kBackupWeekDay)) {
            schedule.backupWeekDay = pair[1];
        } else if (equalsIgnoreCase(name, confname::kBackupMonthDay)) {
            schedule.backupMonthDay = pair[1];
        }
    }
    return schedule;
}

bool isScheduleDue(const BackupSchedule& schedule, const struct tm& now) {
    int hour = -1;
    int minute = -1;
    // A time that does not parse leaves the schedule never due, whatever its type.
    if (!parseTime(schedule.backupTime, hour, minute) || now.tm_hour != hour ||
        now.tm_min != minute) {
        return false;
    }
    const std::string& type = schedule.backupScheduleType;
    if (type == CONF_DAILY) {
        return true;
    }
    if (type == CONF_WEEKLY) {
        // The weekday text is compared as a number against tm_wday, which counts 0 for Sunday, so
        // "06" matches 6.
        return now.tm_wday == decimal(schedule.backupWeekDay);
    }
    if (type == CONF_MONTHLY) {
        return now.tm_mday == decimal(schedule.backupMonthDay);
    }
    // The type must match exactly, case included, unlike the field names in readSchedule. Any
    // other type is never due.
    return false;
}

time_t nextScheduledRun(const BackupSchedule& schedule, time_t now) {
    int hour = -1;
    int minute = -1;
    if (!parseTime(schedule.backupTime, hour, minute)) {
        return 0;
    }
    struct tm today = {};
    localtime_r(&now, &today);
    // The search starts from the start of the current minute, so a run due in this very minute
    // still counts. For example, 10:15:42 gives 10:15:00.
    const time_t thisMinute = now - today.tm_sec;
    // Every schedule fires within a month and a day, if at all.
    constexpr int kDaysAhead = 62;
    for (int day = 0; day <= kDaysAhead; ++day) {
        struct tm candidate = today;
        // mktime normalises an overflowing day of the month, so the 30th plus 5 days lands early
        // in the next month. With tm_isdst at -1, mktime works out daylight saving itself. It also
        // fills tm_wday and tm_mday, which isScheduleDue then reads.
        candidate.tm_mday += day;
        candidate.tm_hour = hour;
        candidate.tm_min = minute;
        candidate.tm_sec = 0;
        candidate.tm_isdst = -1;
        const time_t when = mktime(&candidate);
        if (when != static_cast<time_t>(-1) && when >= thisMinute &&
            isScheduleDue(schedule, candidate)) {
            return when;
        }
    }
    return 0;
}

time_t nextScheduledRunAfter(const BackupSchedule& schedule, time_t now, time_t lastStart) {
    constexpr time_t kMinute = 60;
    const time_t next = nextScheduledRun(schedule, now);
    // A last start inside the found minute means that minute has had its run, so the search starts
    // again one minute later. For example, next at 02:00:00 and lastStart at 02:00:05 search from
    // 02:01:00.
    if (next != 0 && lastStart >= next && lastStart < next + kMinute) {
        return nextScheduledRun(schedule, next + kMinute);
    }
    return next;
}

ScheduleCheck checkScheduleLine(const std::string& line, const struct tm& now, std::string& error) {
    error.clear();
    // This is checked before parsing, so a short line is never handed to the XML parser.
    if (line.size() <= kShortestConfigLine) {
        return ScheduleCheck::NotConfigured;
    }
    std::vector<std::string> entries;
    if (XMLParser(line, entries, error) != XML_PARSE_OK) {
        return ScheduleCheck::Malformed;
    }
    return isScheduleDue(readSchedule(entries), now) ? ScheduleCheck::Due : ScheduleCheck::NotDue;
}
