/*
 * Reads dates out of backup set names and decides what the purge does with each set.
 * parseBackupSetName accepts the set prefix, a day, a month and a two-digit year, and an optional
 * ".zip" or partial ".zip" ending; backupSetAge turns that date into seconds before now in local
 * time. planPurge gives each name an action and, after a failed run, spares the newest set before
 * today that it would otherwise delete.
 */
#include "retention.h"

#include "backupset.h"
#include "extractToken.h"

namespace {

// Reads one to maxDigits digits at pos; false when there are none or more.
bool readNumber(const std::string& text, std::size_t& pos, std::size_t minDigits,
                std::size_t maxDigits, int& value) {
    // Stops after maxDigits and then fails if another digit follows, so "123" with maxDigits 2 is
    // refused rather than read as 12; pos is left past the digits read either way.
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    std::size_t digits = pos - start;
    bool moreDigits = pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
    return digits >= minDigits && !moreDigits;
}

bool expect(const std::string& text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

bool parseBackupSetName(const std::string& name, int& day, int& month, int& year) {
    // The name must start with the set prefix and a dash, in any case; the year is exactly two
    // digits, read as 2000 plus them, so 99 gives 2099.
    const std::string prefix = BACKUPSET_PREFIX "-";
    if (!startsWithIgnoreCase(name, prefix)) {
        return false;
    }
    std::size_t pos = prefix.size();
    int yy = 0;
    if (!readNumber(name, pos, 1, 2, day) || !expect(name, pos, '-') ||
        !readNumber(name, pos, 1, 2, month) || !expect(name, pos, '-') ||
        !readNumber(name, pos, 2, 2, yy)) {
        return false;
    }
    // After the date only nothing, ".zip" or ".zip" with the partial suffix may follow, compared
    // without case.
    const std::string rest = name.substr(pos);
    if (!rest.empty() && !equalsIgnoreCase(rest, ".zip") &&
        !equalsIgnoreCase(rest, ".zip" PARTIAL_ARCHIVE_SUFFIX)) {
        return false;
    }
    if (day < 1 || day > 31 || month < 1 || month > 12) {
        return false;
    }
    year = 2000 + yy;
    return true;
}

bool backupSetAge(const std::string& name, time_t now, long& age) {
    int day = 0;
    int month = 0;
    int year = 0;
    if (!parseBackupSetName(name, day, month, year)) {
        return false;
    }
    // The set's date takes today's local time of day, so a set named for today has age 0 and one
    // named for yesterday about 86400; tm_isdst -1 lets mktime work out daylight saving for that
    // date. A date after today gives a negative age.
    struct tm local = {};
    localtime_r(&now, &local);
    struct tm made = local;
    made.tm_mday = day;
    made.tm_mon = month - 1;
    made.tm_year = year - 1900;
    made.tm_isdst = -1;
    time_t madeAt = mktime(&made);
    if (madeAt == static_cast<time_t>(-1)) {
        return false;
    }
    age = static_cast<long>(now - madeAt);
    return true;
}

// A well-formed set name that does not end in the partial suffix, compared without case.
bool isCompleteArchiveName(const std::string& name) {
    int day = 0;
    int month = 0;
    int year = 0;
    const std::string suffix = PARTIAL_ARCHIVE_SUFFIX;
    return parseBackupSetName(name, day, month, year) &&
           (name.size() < suffix.size() ||
            !equalsIgnoreCase(name.substr(name.size() - suffix.size()), suffix));
}

// Names not starting with the set prefix are skipped; names starting with it that do not parse are
// kept. A set dated after now is left alone (LeaveFuture), one at least purgeAge old is deleted,
// the rest kept. When isComplete is empty every parsed set counts as complete.
std::vector<PurgeStep> planPurge(const std::vector<std::string>& names, time_t now, long purgeAge,
                                 bool runFailed,
                                 const std::function<bool(const std::string&)>& isComplete) {
    std::vector<PurgeStep> steps;
    std::vector<long> ages;
    std::vector<bool> complete;
    long newestBeforeToday = -1;  // the smallest age above 0
    long newestCompleteBeforeToday = -1;
    for (const std::string& name : names) {
        if (!startsWithIgnoreCase(name, BACKUPSET_PREFIX)) {
            continue;
        }
        long age = 0;
        bool isSet = backupSetAge(name, now, age);
        const bool done = isSet && (!isComplete || isComplete(name));
        if (isSet && age > 0 && (newestBeforeToday < 0 || age < newestBeforeToday)) {
            newestBeforeToday = age;
        }
        if (done && age > 0 && (newestCompleteBeforeToday < 0 || age < newestCompleteBeforeToday)) {
            newestCompleteBeforeToday = age;
        }
        steps.push_back({name, !isSet            ? PurgeAction::Keep
                               : age < 0         ? PurgeAction::LeaveFuture
                               : age >= purgeAge ? PurgeAction::Delete
                                                 : PurgeAction::Keep});
        // ages and complete run parallel to steps, index by index.
        ages.push_back(isSet ? age : 0);
        complete.push_back(done);
    }
    // The set to fall back on: the newest complete one, else (sets made
    // before sets were marked complete) the newest one.
    const bool anyComplete = newestCompleteBeforeToday >= 0;
    const long kept = anyComplete ? newestCompleteBeforeToday : newestBeforeToday;
    // Only after a failed run: each Delete whose age equals kept is spared, and when complete sets
    // exist only complete ones; a complete set and a partial one of the same date share that age,
    // and only the complete one is kept.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (runFailed && steps[i].action == PurgeAction::Delete && ages[i] == kept &&
            (!anyComplete || complete[i])) {
            steps[i].action = PurgeAction::KeepAfterFailure;
        }
    }
    return steps;
}
