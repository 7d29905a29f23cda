// The daemon's watch over backups that stopped happening: a daemon that
// runs but whose schedule never fires, a run that hangs, runs that fail
// day after day. It looks on a thread of its own, so a run that hangs
// cannot hold it up, and mails the administrator once per lapse.
#ifndef OVIXBACKUP_STALEWATCH_H
#define OVIXBACKUP_STALEWATCH_H

#include <ctime>
#include <string>

// Under the install folder: the `since` of the last lapse mailed.
#define STALE_MAIL_FILE "/var/ovixbackup.stale"

class StaleWatch {
public:
    // watchedSince: when the daemon began watching (it stands for the last
    // success while no run has been recorded).
    explicit StaleWatch(time_t watchedSince) : watchedSince_(watchedSince) {}

    // One look at the install folder's record; mails when a lapse is due.
    void check(time_t now) const;

    // Looks now and then every intervalSeconds, on a thread that lives as
    // long as the process.
    void startThread(unsigned intervalSeconds) const;

private:
    time_t watchedSince_;
};

#endif
