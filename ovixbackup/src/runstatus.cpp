/*
 * Decides whether the last backup is stale and renders the status report. stalePeriodSeconds gives
 * the allowed age for a schedule, and statusVerdict weighs the record against it. staleSince and
 * staleMailDue let the watcher mail once per starting point of a stale spell rather than on every
 * check.
 */
#include "runstatus.h"

#include "backupconf.h"
#include "filetext.h"
#include "notice.h"

namespace {

constexpr long long kHour = 3600;
constexpr long long kDay = 24 * kHour;

}  // namespace

long long stalePeriodSeconds(const std::string& scheduleType) {
    // Each period is the schedule's interval plus a margin: 8 days for weekly, 32 days for
    // monthly, and 26 hours for daily or any other value.
    if (scheduleType == CONF_WEEKLY) {
        return 8 * kDay;
    }
    if (scheduleType == CONF_MONTHLY) {
        return 32 * kDay;
    }
    return 26 * kHour;
}

int statusVerdict(const RunRecord* record, time_t now, long long period) {
    if (record == nullptr) {
        return kStatusNoRecord;
    }
    // Stale when the last run failed, when no complete set is known, or when the newest complete
    // set is older than period. For example, on a daily schedule with the set completed at 0, now
    // 93601 is stale while 93600 is still recent.
    if (record->result == RunResult::Failure || record->newestCompleteSet.empty() ||
        now - record->newestCompleteTime > period) {
        return kStatusStale;
    }
    return kStatusRecent;
}

std::string formatStatus(const RunRecord& record, const StatusFacts& facts) {
    std::string text = "Last run: started " + localTimeText(record.started, true) + ", ended " +
                       localTimeText(record.ended, true) + ", target " + record.target + ": " +
                       runResultText(record.result) + "\n";
    text += "Failed roles: " + failedRolesText(record.failedRoles) + "\n";
    for (const std::string& line : record.failures) {
        text += "Failure: " + visibleName(line) + "\n";
    }
    if (record.failuresLeftOut > 0) {
        text += "Failure: ... and " + std::to_string(record.failuresLeftOut) +
                " more in the log\n";
    }
    if (record.newestCompleteSet.empty()) {
        text += "Newest complete set: none\n";
    } else {
        text += "Newest complete set: " + visibleName(record.newestCompleteSet) + ", completed " +
                localTimeText(record.newestCompleteTime, true) + ", " +
                ageText(facts.now - record.newestCompleteTime) + " ago\n";
    }
    text += facts.daemonPid > 0 ? "Daemon: running (pid " + std::to_string(facts.daemonPid) + ")\n"
                                : std::string("Daemon: not running\n");
    text += facts.nextRun > 0 ? "Next scheduled run: " + localTimeText(facts.nextRun, false) + "\n"
                              : "Next scheduled run: none (" + facts.noNextRun + ")\n";
    return text;
}

time_t staleSince(const RunRecord* record, time_t watchedSince) {
    // Counts from the last success when there is one, otherwise from when watching began.
    if (record != nullptr && record->lastSuccess > 0) {
        return record->lastSuccess;
    }
    return watchedSince;
}

bool staleMailDue(time_t since, time_t mailedFor, time_t now, long long period) {
    // mailedFor holds the since value last mailed about, so the same stale spell is mailed only
    // once. A new success moves since and makes the mail due again.
    return now - since > period && mailedFor != since;
}
