// Whether backups are happening: the period a schedule allows between two
// complete sets, what `ovixbackup status` prints and answers, and when the
// daemon's watch mails that backups stopped. Pure functions.
#ifndef OVIXBACKUP_RUNSTATUS_H
#define OVIXBACKUP_RUNSTATUS_H

#include <ctime>
#include <string>

#include "runrecord.h"

// Exit statuses of `ovixbackup status`.
constexpr int kStatusRecent = 0;    // the newest complete set is recent enough
constexpr int kStatusStale = 1;     // it is older, there is none, or the last run failed
constexpr int kStatusNoRecord = 2;  // no run was ever recorded

// How old the newest complete set may grow under a schedule ("daily",
// "weekly", "monthly"; anything else counts as daily): a day, a week or a
// month, and a little more for a run that takes its time.
long long stalePeriodSeconds(const std::string& scheduleType);

// The answer of `ovixbackup status` for the record (nullptr: none).
int statusVerdict(const RunRecord* record, time_t now, long long period);

// What else `ovixbackup status` tells, found by its caller.
struct StatusFacts {
    time_t now = 0;
    pid_t daemonPid = 0;    // 0: the daemon is not running
    time_t nextRun = 0;     // 0: none
    std::string noNextRun;  // why there is none
};

// The lines `ovixbackup status` prints for a recorded run.
std::string formatStatus(const RunRecord& record, const StatusFacts& facts);

// When backups count as stopped: the time since which no run succeeded
// (the last success, or the start of the watch when no success is known).
time_t staleSince(const RunRecord* record, time_t watchedSince);

// True when the watch must mail now: no success since `since` for longer
// than period, and that lapse was not mailed already (mailedFor holds the
// `since` of the last lapse mailed, 0 for none).
bool staleMailDue(time_t since, time_t mailedFor, time_t now, long long period);

#endif
