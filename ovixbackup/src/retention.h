// Which entries of a backup location are backup sets, and how old they are.
// Pure functions: the purge itself lives in BackupManager.
#ifndef OVIXBACKUP_RETENTION_H
#define OVIXBACKUP_RETENTION_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "backupset.h"

// Seconds in a day; PurgeTime is a number of days.
constexpr long kSecondsPerDay = 86400;

// The date a backup set name carries. Only names of the form
// "OvixBackup-<day>-<month>-<yy>" (the prefix compared ignoring case, day
// 1-31 and month 1-12 in one or two digits, a two-digit year), optionally
// followed by ".zip" or ".zip.part", are backup sets; false for anything
// else.
bool parseBackupSetName(const std::string& name, int& day, int& month, int& year);

// Age in seconds, at now, of the set called name: now minus the set's date
// at the current time of day (so a set of today is 0 and one of N days ago
// N * 86400, give or take an hour across a daylight saving change; a date in
// the future gives a negative age). False, age untouched, for names that
// are not backup sets.
bool backupSetAge(const std::string& name, time_t now, long& age);

// What the purge does with one entry of the backup location.
enum class PurgeAction {
    Keep,              // not a set, or young enough
    Delete,            // old enough
    KeepAfterFailure,  // old enough, but the newest set before today and this run failed
    LeaveFuture,       // dated after today: a clock was wrong, never deleted
};

struct PurgeStep {
    std::string name;
    PurgeAction action;
};

// The purge of a location holding names, at now, for sets purgeAge seconds
// old or older. Only names that begin with the set prefix (ignoring case)
// get a step, in the order given. When runFailed, the newest complete sets
// dated before today (isComplete: the run that made them finished; nullptr
// counts every set complete) are kept whatever their age, so that a failed
// run never leaves the server without a backup; when no set before today is
// complete (sets made before sets were marked), the newest sets before today
// are kept instead.
std::vector<PurgeStep> planPurge(
    const std::vector<std::string>& names, time_t now, long purgeAge, bool runFailed,
    const std::function<bool(const std::string&)>& isComplete = nullptr);

// True for the name of an archive that was received whole from a run that
// completed: a set name that does not end with PARTIAL_ARCHIVE_SUFFIX.
bool isCompleteArchiveName(const std::string& name);

#endif
